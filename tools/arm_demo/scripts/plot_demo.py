#!/usr/bin/python3
"""Draws one demo run: joint angles over time, and the arm before and after, from the side
and from above.

usage: plot_demo.py RECORD_DIR OUTPUT_PNG X Y Z [Q1 Q2 Q3]

RECORD_DIR holds what joint_recorder wrote (joint_position.csv, joint_cmd.csv, poses.csv);
X Y Z is the goal point, marked in both views; Q1 Q2 Q3 the commanded angles in degrees,
for when the recorder did not see the command itself.
"""

import csv
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def read_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def read_series(path):
    rows = read_rows(path)
    return {key: [float(r[key]) for r in rows] for key in ("t", "q1", "q2", "q3")}


def read_poses(path):
    poses = {}
    for r in read_rows(path):
        poses.setdefault(r["pose"], []).append((float(r["x"]), float(r["y"]), float(r["z"])))
    return poses


def signed_reach(point, heading):
    """Horizontal distance of a point along the direction heading (radians) faces."""
    return point[0] * math.cos(heading) + point[1] * math.sin(heading)


STYLE = {
    "before": dict(color="0.6", linestyle="-", marker="o", label="before"),
    "commanded": dict(color="tab:orange", linestyle="--", marker="", label="commanded", zorder=5),
    "after": dict(color="tab:blue", linestyle="-", marker="o", label="after"),
}
JOINT_COLOURS = {"q1": "tab:red", "q2": "tab:green", "q3": "tab:purple"}


def main(argv):
    if len(argv) not in (6, 9):
        sys.stderr.write(__doc__)
        return 1
    record_dir, output, goal = argv[1], argv[2], tuple(float(v) for v in argv[3:6])
    positions = read_series(f"{record_dir}/joint_position.csv")
    commands = read_series(f"{record_dir}/joint_cmd.csv")
    poses = read_poses(f"{record_dir}/poses.csv")
    if not positions["t"]:
        sys.stderr.write("plot_demo.py: no joint positions recorded\n")
        return 1

    # Time zero at the command when the recorder saw it, else where the arm began to move.
    if commands["t"]:
        t0 = commands["t"][-1]
        commanded = {j: commands[j][-1] for j in JOINT_COLOURS}
        zero_label = "joint_cmd"
    else:
        t0 = positions["t"][0]
        for i, t in enumerate(positions["t"]):
            if any(abs(positions[j][i] - positions[j][0]) > 0.01 for j in JOINT_COLOURS):
                t0 = positions["t"][max(i - 1, 0)]
                break
        commanded = dict(zip(JOINT_COLOURS, (float(v) for v in argv[6:9])))
        zero_label = "arm starts moving"
    t_end = positions["t"][-1] - t0

    fig = plt.figure(figsize=(15, 5.2), constrained_layout=True)
    grid = fig.add_gridspec(1, 3, width_ratios=[1.35, 1, 1])
    ax_t = fig.add_subplot(grid[0])
    ax_side = fig.add_subplot(grid[1])
    ax_top = fig.add_subplot(grid[2])
    fig.suptitle(
        f"goal_sender {goal[0]:g} {goal[1]:g} {goal[2]:g}: arm_core on the simulated servo bus",
        fontsize=13)

    for joint, colour in JOINT_COLOURS.items():
        ax_t.plot([t - t0 for t in positions["t"]], positions[joint], color=colour,
                  linewidth=1.8, label=f"{joint} measured")
        if joint in commanded:
            ax_t.hlines(commanded[joint], 0.0, t_end, colors=colour, linestyles="--",
                        linewidth=1.2, label=f"{joint} commanded")
    ax_t.axvline(0.0, color="0.3", linewidth=0.8)
    ax_t.annotate(zero_label, (0.0, 1.0), xycoords=("data", "axes fraction"),
                  xytext=(4, -12), textcoords="offset points", fontsize=9, color="0.3")
    ax_t.set_xlabel(f"time since {zero_label} (s)")
    ax_t.set_ylabel("joint angle (degrees)")
    ax_t.set_title("joint_position over time")
    ax_t.set_ylim(-160, 160)
    ax_t.axhspan(150, 160, color="0.9")
    ax_t.axhspan(-160, -150, color="0.9")
    ax_t.grid(True, alpha=0.3)
    ax_t.legend(loc="lower right", fontsize=8, ncol=3)

    # The side view looks at the vertical plane of the final pose: its horizontal axis is
    # the distance from joint 1's axis in the direction the arm faces after the move.
    after = poses.get("after") or poses.get("before")
    heading = math.atan2(after[3][1], after[3][0]) if math.hypot(*after[3][:2]) > 1e-9 else 0.0
    for name in ("before", "after", "commanded"):
        if name not in poses:
            continue
        pts = poses[name]
        style = STYLE[name]
        ax_side.plot([signed_reach(p, heading) for p in pts], [p[2] for p in pts],
                     linewidth=3 if name != "commanded" else 2, markersize=6, **style)
        ax_top.plot([p[0] for p in pts], [p[1] for p in pts],
                    linewidth=3 if name != "commanded" else 2, markersize=6, **style)
    ax_side.plot([signed_reach(goal, heading)], [goal[2]], "x", color="tab:red", markersize=12,
                 markeredgewidth=2.5, label="goal")
    ax_top.plot([goal[0]], [goal[1]], "x", color="tab:red", markersize=12,
                markeredgewidth=2.5, label="goal")

    ax_side.axhline(0.0, color="0.4", linewidth=1)
    ax_side.fill_between([-25, 25], -3, 0, color="0.85")
    ax_side.set_xlim(-22, 22)
    ax_side.set_ylim(-3, 25)
    ax_side.set_aspect("equal")
    ax_side.set_xlabel("reach along the final heading")
    ax_side.set_ylabel("height z")
    ax_side.set_title(f"side view (onto the plane at q1 = {math.degrees(heading):.1f} deg)")
    ax_side.grid(True, alpha=0.3)
    ax_side.legend(loc="upper left", fontsize=8)

    ax_top.add_patch(plt.Circle((0, 0), 19.0, fill=False, linestyle=":", color="0.6"))
    ax_top.set_xlim(-21, 21)
    ax_top.set_ylim(-21, 21)
    ax_top.set_aspect("equal")
    ax_top.set_xlabel("x")
    ax_top.set_ylabel("y")
    ax_top.set_title("top view (dotted: full reach)")
    ax_top.grid(True, alpha=0.3)
    ax_top.legend(loc="upper left", fontsize=8)

    fig.savefig(output, dpi=110)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
