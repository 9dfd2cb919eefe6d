"""Does keeping apart help? The mean infected count against the separation radius."""

import contagix_lab as lab

# Smaller and faster than the default scenario: 60 actors, 3 spreaders.
world = lab.DEFAULT.replace(n_pop=60, n_spreading=3, map_size=60, p=0.05)
result = lab.sweep({"distance": [0, 1, 2, 3]}, base=world, replicates=6, workers=1)
result.write("distancing.csv")
lab.plot_sweep(result).savefig("distancing.png")
for params, summary in result.summaries():
    print("distance {:>3}: {:5.1f} infected (95% interval {:.1f} to {:.1f})".format(
        params.distance, summary.mean, summary.ci_low, summary.ci_high))
