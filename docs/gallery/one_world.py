"""One world step by step: the map at the end and the three state counts over time."""

import contagix_lab as lab

t = lab.trajectory(steps=600, every=20, n_pop=80, map_size=60, p=0.05)
lab.plot_frame(t).savefig("frame.png")
lab.plot_counts(t).savefig("counts.png")
print("after {} steps: {} healthy, {} infected, {} spreading".format(
    t.steps[-1], *t.counts[-1]))
