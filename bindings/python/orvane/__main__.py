"""python3 -m orvane udev: how to let the user logged in at the seat open the display board's MCU
on Linux, with the udev rule the Linux wheel carries beside the module. Without the rule only root
may open the board's hidraw nodes, and the SDK finds no board MCU."""
import os
import sys

import orvane

RULE = "60-orvanesdk.rules"
# Where the system's package (liborvanesdk1) and an administrator put it.
INSTALLED = ("/etc/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d")
USAGE = "usage: python3 -m orvane udev"


def udev() -> str:
    """What to run to install the rule, and whether one is installed already."""
    carried = os.path.join(os.path.dirname(os.path.abspath(orvane.__file__)), RULE)
    lines = []
    for folder in INSTALLED:
        if os.path.exists(os.path.join(folder, RULE)):
            lines.append("The rule is installed: %s (replug the board if it was plugged in "
                         "before)." % os.path.join(folder, RULE))
            break
    if os.path.exists(carried):
        lines += ["To let the user at the seat open the display board's MCU, install the rule "
                  "this package carries:",
                  "  sudo install -m 644 %s %s/" % (carried, INSTALLED[0]),
                  "  sudo udevadm control --reload && "
                  "sudo udevadm trigger --subsystem-match=hidraw",
                  "or replug the board after the first line. It needs systemd-logind (or "
                  "elogind) for TAG+=\"uaccess\"."]
    elif not lines:
        lines.append("This package carries no udev rule: the liborvanesdk1 package installs it, "
                     "or copy packaging/linux/%s of the SDK to %s/." % (RULE, INSTALLED[0]))
    return "\n".join(lines)


def main(arguments) -> int:
    if arguments != ["udev"]:
        print(USAGE, file=sys.stderr)
        return 2
    print(udev())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
