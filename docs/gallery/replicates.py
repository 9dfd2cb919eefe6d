"""Runs are random: the spread of the infected count over 40 replicates of one world."""

from matplotlib.figure import Figure

import contagix_lab as lab

r = lab.run(replicates=40, workers=1, n_pop=60, n_spreading=3, map_size=60, p=0.05)
s = r.summary()
fig = Figure(figsize=(6, 3.5), dpi=100)
ax = fig.subplots()
ax.hist(r.infected, bins=range(0, 58, 3), color="#d62728", alpha=0.8)
ax.axvline(s.mean, color="black", ls="--", label="mean {:.1f}".format(s.mean))
ax.set_xlabel("infected after 14400 steps")
ax.set_ylabel("replicates")
ax.legend()
fig.savefig("replicates.png", bbox_inches="tight")
print(s)
