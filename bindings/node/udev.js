#!/usr/bin/env node
'use strict';
// npx orvane-udev: how to let the user logged in at the seat open the display board's MCU on
// Linux, with the udev rule this package carries (udev/60-orvanesdk.rules). Without the rule only
// root may open the board's hidraw nodes, and the SDK finds no board MCU. Loads no library.

const fs = require('node:fs');
const path = require('node:path');

const RULE = '60-orvanesdk.rules';
// Where the system's package (liborvanesdk1) and an administrator put it.
const INSTALLED = ['/etc/udev/rules.d', '/usr/lib/udev/rules.d', '/lib/udev/rules.d'];

function instructions() {
  const carried = path.join(__dirname, 'udev', RULE);
  const lines = [];
  const installed = INSTALLED.map((folder) => path.join(folder, RULE)).find((file) => fs.existsSync(file));
  if (installed) {
    lines.push(`The rule is installed: ${installed} (replug the board if it was plugged in before).`);
  }
  if (fs.existsSync(carried)) {
    lines.push("To let the user at the seat open the display board's MCU, install the rule this package carries:",
               `  sudo install -m 644 ${carried} ${INSTALLED[0]}/`,
               '  sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw',
               'or replug the board after the first line. It needs systemd-logind (or elogind) for TAG+="uaccess".');
  } else if (!installed) {
    lines.push('This package carries no udev rule: the liborvanesdk1 package installs it, or copy ' +
               `packaging/linux/${RULE} of the SDK to ${INSTALLED[0]}/.`);
  }
  return lines.join('\n');
}

if (process.argv.length > 2) {
  console.error('usage: npx orvane-udev');
  process.exitCode = 2;
} else {
  console.log(instructions());
}
