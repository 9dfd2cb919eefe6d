"""The pictures of the model page: one per rule, drawn from real worlds where possible."""

import math

from matplotlib.figure import Figure
from matplotlib.patches import Circle, FancyArrowPatch

import contagix

BLUE, RED, VIOLET, GREY = "#1f77b4", "#d62728", "#8e44ad", "#999999"


def square(ax, size):
    ax.set_xlim(-0.5, size + 0.5)
    ax.set_ylim(-0.5, size + 0.5)
    ax.set_aspect("equal")
    ax.plot([0, size, size, 0, 0], [0, 0, size, size, 0], color="black", lw=1)
    ax.set_xticks([])
    ax.set_yticks([])
    for spine in ax.spines.values():
        spine.set_visible(False)


def arrow(ax, start, end, colour, **kw):
    ax.add_patch(FancyArrowPatch(start, end, arrowstyle="-|>", mutation_scale=12, color=colour,
                                 lw=1.5, **kw))


def start_grid():
    # 12 actors, 3 spreaders, on the 5 x 5 grid of multiples of 4 below 20.
    s = contagix.create_simulation(12, 3, 1.0, 20, 0.1, 1.0, 4, 0.0)
    fig = Figure(figsize=(4, 4), dpi=100)
    ax = fig.subplots()
    square(ax, 20)
    grid = [4 * i for i in range(5)]
    ax.scatter([x for x in grid for _ in grid], [y for _ in grid for y in grid], s=60,
               facecolors="none", edgecolors=GREY, label="grid point")
    for pairs, colour, label in [(s.normal(), BLUE, "healthy"), (s.spreading(), VIOLET, "spreader")]:
        ax.scatter([p[0] for p in pairs], [p[1] for p in pairs], s=40, color=colour, label=label)
    ax.set_title("start: distinct random grid points", fontsize=10)
    ax.legend(loc="upper right", fontsize=7, framealpha=0.9)
    fig.savefig("start-grid.png", bbox_inches="tight")


def move_and_bounce():
    # One actor, stepped by the module: a straight line, reflected at each wall.
    s = contagix.create_simulation(1, 0, 0.7, 10, 0.0, 0.0, 4, 0.0)
    path = [s.normal()[0]]
    for _ in range(60):
        s = contagix.tick(s)
        path.append(s.normal()[0])
    fig = Figure(figsize=(4, 4), dpi=100)
    ax = fig.subplots()
    square(ax, 10)
    ax.plot([p[0] for p in path], [p[1] for p in path], "-o", color=BLUE, ms=2.5, lw=1)
    ax.scatter([path[0][0]], [path[0][1]], s=80, color=BLUE, marker="s", label="start")
    ax.set_title("move in a line, bounce off the walls", fontsize=10)
    ax.legend(loc="upper right", fontsize=7)
    fig.savefig("move-and-bounce.png", bbox_inches="tight")


def steer_apart():
    a = (5.0, 5.0)
    neighbours = [(6.2, 5.6), (5.4, 3.9)]
    far = (8.0, 7.5)
    distance = 2.0
    sx = sum(a[0] - b[0] for b in neighbours)
    sy = sum(a[1] - b[1] for b in neighbours)
    length = math.hypot(sx, sy)
    fig = Figure(figsize=(4, 4), dpi=100)
    ax = fig.subplots()
    square(ax, 10)
    ax.add_patch(Circle(a, distance, fill=False, ls="--", color=GREY))
    ax.annotate("distance", (a[0] - 1.9, a[1] + 1.6), fontsize=8, color=GREY)
    for b in neighbours:
        ax.scatter(*b, s=40, color=BLUE)
        arrow(ax, b, a, GREY, ls=":")
    ax.scatter(*far, s=40, color=BLUE)
    ax.annotate("too far: ignored", (far[0] - 1.6, far[1] + 0.5), fontsize=8)
    ax.scatter(*a, s=60, color=BLUE, edgecolors="black")
    arrow(ax, a, (a[0] + 1.8 * sx / length, a[1] + 1.8 * sy / length), RED)
    ax.annotate("new heading: away from\nthe sum of the offsets", (1.0, 1.2), fontsize=8, color=RED)
    ax.set_title("steer straight away from neighbours", fontsize=10)
    fig.savefig("steer-apart.png", bbox_inches="tight")


def infect():
    s = (5.0, 5.0)
    radius = 2.5
    near = [(6.0, 6.2), (3.4, 4.1), (5.6, 3.2)]
    far = [(8.5, 8.0), (1.5, 8.4), (8.6, 2.0)]
    fig = Figure(figsize=(4, 4), dpi=100)
    ax = fig.subplots()
    square(ax, 10)
    ax.add_patch(Circle(s, radius, color=VIOLET, alpha=0.12))
    ax.add_patch(Circle(s, radius, fill=False, color=VIOLET))
    ax.scatter(*s, s=70, color=VIOLET, label="spreader")
    ax.scatter([p[0] for p in near], [p[1] for p in near], s=40, color=BLUE,
               label="healthy in reach: infected with chance p")
    ax.scatter([p[0] for p in far], [p[1] for p in far], s=40, color=BLUE, alpha=0.4,
               label="healthy out of reach: safe")
    ax.scatter([7.4], [5.2], s=40, color=RED, label="infected: never infects")
    ax.annotate("infection_radius", (s[0] - 1.0, s[1] + radius + 0.2), fontsize=8, color=VIOLET)
    ax.set_title("infect within the radius, chance p per step", fontsize=10)
    ax.legend(loc="lower left", fontsize=6.5, framealpha=0.9)
    fig.savefig("infect.png", bbox_inches="tight")


start_grid()
move_and_bounce()
steer_apart()
infect()
