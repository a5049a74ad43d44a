#!/usr/bin/env bash
# What a user's own colcon workspace gets from this repository (cloned into its src/, next to
# other packages, on top of a real ROS 2): the product and the tools, and none of the
# stand-ins under platform/, whose rclcpp, messages and servo SDK would shadow the real ones;
# rosdep's crawl sees the same. The scripts' own base paths still find every package. No
# package forces warnings to be errors: only the scripts ask for that.
# usage: test_user_workspace.sh REPOSITORY SCRATCH_DIR
set -euo pipefail
repository="$(cd "$1" && pwd)"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch/ws/src"
ln -s "$repository" "$scratch/ws/src/veltra"
status=0
fail() { echo "FAILED: $*" >&2; status=1; }

# Every package of the repository by its manifest, outside the folders colcon itself marks
# as ignored (build, install and log trees).
manifests() {
  /usr/bin/python3 - "$repository" "$1" <<'PY'
import os, sys, xml.etree.ElementTree as ElementTree
root, part = sys.argv[1], sys.argv[2]
for directory, subdirectories, files in os.walk(root):
    if 'COLCON_IGNORE' in files and os.path.relpath(directory, root) != 'platform':
        subdirectories[:] = []
        continue
    subdirectories[:] = [d for d in subdirectories if not d.startswith('.')]
    if 'package.xml' in files:
        subdirectories[:] = []
        inside = os.path.relpath(directory, root).split(os.sep)[0] == 'platform'
        if inside == (part == 'platform'):
            print(ElementTree.parse(os.path.join(directory, 'package.xml')).findtext('name'))
PY
}
stand_ins="$(manifests platform | sort)"
product="$(manifests product | sort)"
[ -n "$stand_ins" ] || fail "no package under platform/"
grep -qx veltra_ros2 <<<"$product" || fail "veltra_ros2 is not among the product packages"

listed="$(cd "$scratch/ws" && colcon list --names-only | sort)"
[ "$listed" = "$product" ] ||
  fail "colcon in a workspace holding the repository lists:" $listed "instead of:" $product

crawled="$(/usr/bin/python3 -c '
import sys
from catkin_pkg.packages import find_packages
print("\n".join(p.name for p in find_packages(sys.argv[1]).values()))' "$scratch/ws/src" | sort)"
[ "$crawled" = "$product" ] || fail "rosdep's crawl finds:" $crawled "instead of:" $product

everything="$(cd "$repository" && colcon list --names-only --base-paths . platform/*/ | sort)"
[ "$everything" = "$(sort <<<"$product"$'\n'"$stand_ins")" ] ||
  fail "the scripts' base paths find:" $everything

forced="$(cd "$repository" && grep -rln --include=CMakeLists.txt --include='*.cmake' \
  --exclude-dir=build --exclude-dir=install --exclude-dir=log --exclude-dir='build-*' \
  --exclude-dir='install-*' --exclude-dir=.git -e '-Werror' . || true)"
[ -z "$forced" ] || fail "warnings made errors for every build in:" $forced

rm -rf "$scratch"
[ $status -eq 0 ] && echo "a user's workspace gets:" $product
exit $status
