#!/usr/bin/env python3
"""Writes docs/PERFORMANCE.md and its two plots from what scripts/bench measured.

report.py RAW.jsonl META.json DOCS_DIR

Every number in the table comes from RAW: a figure is the median over the runs of each run's
value (for per-change figures the run's median), shown with the spread of the runs' values
(lowest-highest); percentiles pool the samples of all runs. Python's standard library only.
"""
import json
import math
import statistics
import sys
from collections import defaultdict

SIZES_DEFAULT = [1, 10, 100, 1000]


def load(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip().startswith("{")]


def median(values):
    return statistics.median(values) if values else float("nan")


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


class Figure:
    """Per-run values of one measured quantity."""

    def __init__(self, runs):
        self.runs = [v for v in runs if v == v]

    @property
    def value(self):
        return median(self.runs)

    def text(self, digits=0):
        if not self.runs:
            return "–"
        fmt = "{:.%df}" % digits
        if len(self.runs) == 1:
            return fmt.format(self.value)
        return "%s [%s–%s]" % (fmt.format(self.value), fmt.format(min(self.runs)),
                               fmt.format(max(self.runs)))


def by_run(records, key, reduce=median):
    runs = defaultdict(list)
    for r in records:
        runs[r["run"]].append(r[key])
    return Figure([reduce(v) for _, v in sorted(runs.items())])


def ratio(a, b):
    return a / b if b and b == b and a == a else float("nan")


def goal_ratio(r, limit):
    if r != r:
        return "–"
    if r <= limit:
        return "met (%.2fx ≤ %.2gx)" % (r, limit)
    return "missed by %.2fx (%.2fx, goal %.2gx)" % (r / limit, r, limit)


def goal_at_most(value, limit, unit):
    if value != value:
        return "–"
    if value <= limit:
        return "met (%.3g%s ≤ %.3g%s)" % (value, unit, limit, unit)
    return "missed by %.2fx (%.3g%s, goal %.3g%s)" % (value / limit, value, unit, limit, unit)


def fmt_ratio(r):
    return "–" if r != r else "%.2fx" % r


def nice_ticks(top):
    """0 to past top in five or so round steps."""
    raw = top / 5 if top > 0 else 1
    base = 10 ** math.floor(math.log10(raw))
    step = next(m * base for m in (1, 2, 5, 10) if m * base >= raw)
    return [k * step for k in range(int(math.ceil(top / step)) + 1)]


def svg_lines(panels, title, path, log_x=False, log_y=False):
    """panels: [(panel title, x label, y label, [(name, colour, dash, [(x, y)...])])]. Linear
    axes start at 0."""
    width, height, pad = 340, 270, 52
    total_w = width * len(panels)
    names = {s[0] for p in panels for s in p[3] if s[3]}
    per_row = max(1, (total_w - 20) // 190)
    legend_rows = (len(names) + per_row - 1) // per_row
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="11">' % (total_w, height + 16 + 18 * legend_rows),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="18" font-size="14" text-anchor="middle">%s</text>' % (total_w / 2,
                                                                                  title)]
    legend = {}
    for i, (ptitle, xlabel, ylabel, series) in enumerate(panels):
        x0 = i * width + pad
        plot_w, plot_h, top = width - pad - 14, height - pad - 40, 48
        xs = [x for s in series for x, _ in s[3]]
        ys = [y for s in series for _, y in s[3] if y > 0 or not log_y]
        if not xs or not ys:
            continue
        tx = (lambda v: math.log10(v)) if log_x else (lambda v: v)
        ty = (lambda v: math.log10(max(v, 1e-9))) if log_y else (lambda v: v)
        xt = nice_ticks(max(xs)) if not log_x else None
        yt = nice_ticks(max(ys)) if not log_y else None
        xmin, xmax = (tx(min(xs)), tx(max(xs))) if log_x else (0.0, xt[-1])
        ymin = ty(min(ys)) if log_y else 0.0
        ymax = ty(max(ys)) if log_y else yt[-1]
        if log_y:
            ymin, ymax = math.floor(ymin), math.ceil(ymax)
        if xmax == xmin:
            xmax = xmin + 1
        if ymax == ymin:
            ymax = ymin + 1

        def px(v):
            return x0 + (tx(v) - xmin) / (xmax - xmin) * plot_w

        def py(v):
            return top + plot_h - (ty(v) - ymin) / (ymax - ymin) * plot_h

        out.append('<text x="%d" y="%d" text-anchor="middle">%s</text>' %
                   (x0 + plot_w / 2, top - 6, ptitle))
        out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#888"/>' %
                   (x0, top, plot_w, plot_h))
        # Ticks: decades on log axes, five steps on linear ones.
        if log_x:
            xt = [10 ** e for e in range(int(math.floor(xmin)), int(math.ceil(xmax)) + 1)]
        for v in xt:
            if xmin - 1e-9 <= tx(v) <= xmax + 1e-9:
                out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>' %
                           (px(v), top + plot_h + 13, "%g" % float("%.3g" % v)))
        if log_y:
            yt = [10 ** e for e in range(int(ymin), int(ymax) + 1)]
        for v in yt:
            out.append('<text x="%d" y="%.1f" text-anchor="end">%s</text>' %
                       (x0 - 3, py(v) + 4, "%g" % float("%.3g" % v)))
            out.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="#eee"/>' %
                       (x0, x0 + plot_w, py(v), py(v)))
        out.append('<text x="%d" y="%d" text-anchor="middle">%s</text>' %
                   (x0 + plot_w / 2, top + plot_h + 28, xlabel))
        out.append('<text transform="translate(%d,%d) rotate(-90)" text-anchor="middle">%s'
                   '</text>' % (x0 - 36, top + plot_h / 2, ylabel))
        for name, colour, dash, points in series:
            pts = [(x, y) for x, y in points if (y > 0 or not log_y)]
            if not pts:
                continue
            out.append('<polyline fill="none" stroke="%s" stroke-width="1.6" %s points="%s"/>' %
                       (colour, 'stroke-dasharray="5,3"' if dash else "",
                        " ".join("%.1f,%.1f" % (px(x), py(y)) for x, y in pts)))
            if log_x:
                for x, y in pts:
                    out.append('<circle cx="%.1f" cy="%.1f" r="2.2" fill="%s"/>' %
                               (px(x), py(y), colour))
            legend[name] = (colour, dash)
    for k, (name, (colour, dash)) in enumerate(legend.items()):
        lx = 20 + (k % per_row) * 190
        ly = height + 8 + 18 * (k // per_row)
        out.append('<line x1="%d" x2="%d" y1="%d" y2="%d" stroke="%s" stroke-width="2" %s/>' %
                   (lx, lx + 24, ly, ly, colour, 'stroke-dasharray="5,3"' if dash else ""))
        out.append('<text x="%d" y="%d">%s</text>' % (lx + 28, ly + 4, name))
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


COLOURS = {"sdk": "#1f77b4", "sdk_c": "#17becf", "bare_follow": "#2ca02c",
           "bare_dump": "#ff7f0e", "glib": "#d62728", "bare_poll": "#bcbd22",
           "orvane_watch": "#9467bd", "orvane": "#e377c2", "ip": "#7f7f7f", "qt": "#8c564b",
           "bare_paced": "#2ca02c"}
NAMES = {"sdk": "SDK, C++ class", "sdk_c": "SDK, C interface", "bare_follow": "bare, following",
         "bare_dump": "bare, dumping", "glib": "GLib", "bare_poll": "bare polling floor",
         "orvane_watch": "orvane watch", "orvane": "orvane networks --json", "ip": "ip -j addr",
         "qt": "Qt's interface list", "bare_paced": "bare, SDK's rate policy"}


# Why a goal is missed, by the kind of row: the developers' reading of where the time goes, shown
# beside a row only when its goal is missed in the run.
WHY = {
    "change": "why: a change still rebuilds the whole snapshot and the list the callback gets "
              "(every link's record copied from the watch's picture, the facts looked up per "
              "interface, names made wide, the lists compared), where the bare listener parses one "
              "notification; at 1 and 10 interfaces the fixed part (the wake-up, the board fold, "
              "the callback's list) is most of it. Following only the link that changed (an "
              "incremental snapshot) is what would close the gap",
    "latency": "why: the same whole rebuild as in the per-change rows sits between the "
               "notification and the callback, and grows with the interfaces",
    "storm_glib": "why: at 10 changes a second every change is answered by a whole cycle (see the "
                  "per-change rows), where GLib only reads the notification; at 100 and 1000 a "
                  "second the rate policy answers a burst with one cycle, and the SDK stays below "
                  "GLib",
    "storm_1": "why: the rate policy's ten whole cycles a second at 100 interfaces cost about "
               "1 % of a core: ten times the per-change cost",
    "networks": "why: the process's start, not the read: loading the library with libstdc++, "
                "JsonCpp, libmosquitto and OpenSSL and running their initialisers is most of it "
                "(`orvane ip`, which reads nothing, takes about two thirds of the time); `ip` is "
                "one small C program on libc",
}


def with_why(goal, kind):
    return goal + "; " + WHY[kind] if "missed" in goal and kind in WHY else goal


def main():
    raw, meta_path, docs = sys.argv[1:4]
    records = load(raw)
    meta = json.load(open(meta_path))
    sizes = sorted({r["size"] for r in records if "size" in r}) or SIZES_DEFAULT

    def select(**kw):
        return [r for r in records if all(r.get(k) == v for k, v in kw.items())]

    rows = []

    def row(figure, n, sdk, floor, peer, r, goal):
        rows.append("| %s | %s | %s | %s | %s | %s | %s |" % (figure, n, sdk, floor, peer,
                                                             fmt_ratio(r), goal))

    # Per change.
    for n in sizes:
        f = {c: by_run(select(kind="change", size=n, client=c), "cpu_us")
             for c in ("sdk", "sdk_c", "bare_follow", "bare_dump", "glib")}
        r = ratio(f["sdk"].value, f["bare_follow"].value)
        rc = ratio(f["sdk_c"].value, f["bare_follow"].value)
        limit = 2.0 if n >= 1000 else 1.3
        row("CPU per change, to the callback's return (µs)", n,
            "class %s; C %s" % (f["sdk"].text(), f["sdk_c"].text()),
            "following %s; dumping %s" % (f["bare_follow"].text(), f["bare_dump"].text()),
            "GLib %s" % f["glib"].text(), r,
            with_why("class: %s; C: %s" % (goal_ratio(r, limit), goal_ratio(rc, limit)), "change"))
    # Per poll.
    allocs1 = None
    for n in sizes:
        f = {c: by_run(select(kind="poll", size=n, client=c), "cpu_us_per_cycle")
             for c in ("sdk", "sdk_c", "bare_poll", "orvane_watch")}
        r = ratio(f["sdk"].value, f["bare_poll"].value)
        goal = goal_ratio(r, 1.3)
        # Linear growth at most: the cost per interface may not rise from one size to the next.
        k = sizes.index(n)
        if k > 0:
            before = by_run(select(kind="poll", size=sizes[k - 1], client="sdk"),
                            "cpu_us_per_cycle").value
            growth = ratio(f["sdk"].value, before)
            goal += "; at most linear: %.2fx for %gx the interfaces, %s" % (
                growth, n / sizes[k - 1], "met" if growth <= n / sizes[k - 1] else "missed")
        row("CPU per idle polling cycle, every 1.5 s (µs)", n,
            "class %s; C %s; orvane watch %s" % (f["sdk"].text(), f["sdk_c"].text(),
                                                 f["orvane_watch"].text()),
            "bare polling %s" % f["bare_poll"].text(), "", r, goal)
        a = by_run(select(kind="allocs", size=n), "per_cycle")
        if allocs1 is None:
            allocs1 = a.value
        growth = ratio(a.value, allocs1)
        row("heap allocations per idle polling cycle", n, a.text(1), "", "", growth,
            "no growth with the interfaces: %s" % (
                "met" if growth <= 1.2 or a.value - allocs1 <= 5 else
                "missed (%.2fx the count at %d)" % (growth, sizes[0])))
    # Latency, paired per change.
    for n in sizes:
        per = defaultdict(dict)
        for rec in select(kind="change", size=n):
            per[(rec["run"], rec["sample"])][rec["client"]] = rec["latency_ms"]
        sdk = [v["sdk"] for v in per.values() if "sdk" in v]
        bare = [v["bare_follow"] for v in per.values() if "bare_follow" in v]
        glib = [v["glib"] for v in per.values() if "glib" in v]
        diff = [v["sdk"] - v["bare_follow"] for v in per.values()
                if "sdk" in v and "bare_follow" in v]
        d95 = percentile(diff, 0.95)
        row("change latency p50 / p95 (ms); ratio: paired p95 of SDK − bare (ms)", n,
            "%.2f / %.2f" % (percentile(sdk, 0.5), percentile(sdk, 0.95)),
            "following %.2f / %.2f" % (percentile(bare, 0.5), percentile(bare, 0.95)),
            "GLib %.2f / %.2f" % (percentile(glib, 0.5), percentile(glib, 0.95)),
            float("nan"), with_why("paired p95 +%.2f ms: %s" % (
                d95, "met (within 1 ms)" if d95 <= 1.0 else
                "missed by %.2f ms" % (d95 - 1.0)), "latency"))
    # Storms.
    for config, label in (("one", "one address"), ("several", "three IPv4 and two IPv6 "
                                                               "addresses")):
        for rate in (10, 100, 1000):
            for n in sizes:
                f = {c: by_run(select(kind="storm", size=n, addresses=config, rate=rate,
                                      client=c), "percent")
                     for c in ("sdk", "bare_paced", "glib")}
                rg = ratio(f["sdk"].value, f["glib"].value)
                goal = with_why("at most GLib's: " + goal_ratio(rg, 1.0), "storm_glib")
                if n <= 100:
                    goal += "; " + with_why("under 1 %%: %s" % goal_at_most(f["sdk"].value, 1.0,
                                                                            " %"), "storm_1")
                row("storm %d changes/s on a link with %s: CPU (%% of a core)" % (rate, label), n,
                    f["sdk"].text(3), "following, SDK's rate policy %s" % f["bare_paced"].text(3),
                    "GLib %s" % f["glib"].text(3), ratio(f["sdk"].value, f["bare_paced"].value),
                    goal)
    # Idle orvane watch.
    for n in sizes:
        f = by_run(select(kind="poll", size=n, client="orvane_watch"), "percent")
        goal = goal_at_most(f.value, 0.05, " %") if n >= 1000 else ""
        row("idle `orvane watch`: CPU (% of a core)", n, f.text(4), "", "", float("nan"), goal)
    # orvane networks as a process.
    for n in sizes:
        f = {c: by_run(select(kind="networks", size=n, client=c), "wall_ms")
             for c in ("orvane", "ip", "qt")}
        cpu = {c: by_run(select(kind="networks", size=n, client=c), "cpu_ms")
               for c in ("orvane", "ip")}
        r = ratio(f["orvane"].value, f["ip"].value)
        row("`orvane networks --json` as a process: wall (CPU) ms", n,
            "%s (%s)" % (f["orvane"].text(1), cpu["orvane"].text(1)),
            "`ip -j addr` %s (%s)" % (f["ip"].text(1), cpu["ip"].text(1)),
            "Qt %s" % f["qt"].text(1), r, with_why(goal_ratio(r, 1.3), "networks"))
    # Wake-on-LAN.
    for transport in ("plain", "tls"):
        f = {c: by_run(select(kind="wol", transport=transport, client=c), "us")
             for c in ("bare", "c", "class")}
        if not f["bare"].runs:
            continue
        # Rounds pair the clients in time: the ratio is the median of the rounds' ratios.
        rc = median([a / b for a, b in zip(f["c"].runs, f["bare"].runs)])
        rk = median([a / b for a, b in zip(f["class"].runs, f["bare"].runs)])
        row("Wake-on-LAN state round trip, %s (µs a trip)" % ("TLS" if transport == "tls"
                                                              else "plain TCP"), "–",
            "`orvane_wol_session_*` %s; class on a v machine %s" % (f["c"].text(),
                                                                    f["class"].text()),
            "bare libmosquitto %s" % f["bare"].text(), "", rc,
            "session: %s; class: %s" % (goal_ratio(rc, 1.1), goal_ratio(rk, 1.1)))
    # Wine.
    empty = by_run(select(kind="wine", client="empty"), "cpu_ms")
    if empty.runs:
        cycle = by_run(select(kind="wine_cycle"), "cpu_us_per_cycle")
        row("Windows build under Wine (no Windows figure): CPU per idle polling cycle of "
            "`orvane.exe watch` (µs); ratio to the CPU of an empty program's start", "Wine's",
            cycle.text(), "empty start %s µs" % Figure([v * 1e3 for v in empty.runs]).text(),
            "", ratio(cycle.value, empty.value * 1e3), "")
        nets = by_run(select(kind="wine", client="orvane"), "cpu_ms")
        row("Windows build under Wine (no Windows figure): `orvane.exe networks --json` as a "
            "process, CPU (ms); ratio to an empty program's start", "Wine's", nets.text(1),
            "empty start %s" % empty.text(1), "", ratio(nets.value, empty.value), "")

    # Plots.
    lat_panels = []
    for n in sizes:
        series = []
        for c in ("sdk", "bare_follow", "glib"):
            values = sorted(r["latency_ms"] for r in select(kind="change", size=n, client=c))
            if values:
                cut = values[: max(1, int(len(values) * 0.98))]
                series.append((NAMES[c], COLOURS[c], c != "sdk",
                               [(v, (k + 1) / len(values)) for k, v in enumerate(cut)]))
        lat_panels.append(("%d interface%s" % (n, "" if n == 1 else "s"), "latency (ms)",
                           "share of changes", series))
    svg_lines(lat_panels, "Change latency: share of changes reported within a time",
              docs + "/performance-latency.svg")

    def curve(kind, client, key):
        pts = []
        for n in sizes:
            v = by_run(select(kind=kind, size=n, client=client), key).value
            if v == v:
                pts.append((n, v))
        return pts

    scale_panels = [
        ("CPU per change (µs)", "interfaces", "µs",
         [(NAMES[c], COLOURS[c], c != "sdk", curve("change", c, "cpu_us"))
          for c in ("sdk", "sdk_c", "bare_follow", "bare_dump", "glib")]),
        ("CPU per idle polling cycle (µs)", "interfaces", "µs",
         [(NAMES[c], COLOURS[c], c != "sdk", curve("poll", c, "cpu_us_per_cycle"))
          for c in ("sdk", "orvane_watch", "bare_poll")]),
        ("listing as a process (ms)", "interfaces", "ms",
         [(NAMES[c], COLOURS[c], c != "orvane", curve("networks", c, "wall_ms"))
          for c in ("orvane", "ip", "qt")]),
    ]
    svg_lines(scale_panels, "Cost against the number of interfaces",
              docs + "/performance-scale.svg", log_x=True, log_y=True)

    loads = "; ".join("%d: %s" % (r["size"], r["load"]) for r in select(kind="load"))
    text = TEMPLATE.format(loads=loads or "–", 
        rows="\n".join(rows), started=meta["started"], minutes=meta["minutes"],
        mode=meta["mode"], runs=meta["runs"], samples=meta["samples"],
        storm=meta["storm_seconds"], idle=meta["idle_seconds"], networks=meta["networks"],
        wol=meta["wol"], cores=meta["cores"], cpu=meta["cpu"], kernel=meta["kernel"],
        load_before=meta["load_before"], load_after=meta["load_after"], commit=meta["commit"])
    with open(docs + "/PERFORMANCE.md", "w") as f:
        f.write(text)


TEMPLATE = """# Performance

What a user of the installed library pays, beside bare programs doing only the system calls the
job needs and, where there is one, a peer library doing the same job, in the same run. Written
by `scripts/bench` from what it measured (raw lines in `build/bench/raw.jsonl`); re-run it and
the table and plots are replaced whole. No figure here is typed in by hand; the reasons beside a
missed goal are the developers' reading, kept in `bench/report.py` and shown when it misses.

```sh
scripts/bench            # about 30 minutes; needs root (namespaces); installs its peers' packages
scripts/bench --quick    # the same rows with fewer samples and shorter spells, a few minutes
```

- Run: {started}, `scripts/bench` ({mode}: {runs} runs of each figure, {samples} changes a run,
  storms of {storm} s, idle spells of {idle} s, {networks} starts of each lister a run;
  Wake-on-LAN {wol}), {minutes} minutes; library of commit {commit}, RelWithDebInfo.
- Machine: {cores} cores, {cpu}, Linux {kernel}; load average {load_before} at the start,
  {load_after} at the end, before each number of interfaces {loads} (other jobs share this
  machine: a busy one widens the spread).
- A figure is the median of its runs, with the runs' lowest and highest in brackets; ratios
  are of the medians. Latency percentiles pool every change of all runs.

| figure | interfaces | SDK | floor | peer | SDK / floor | goal |
|---|---|---|---|---|---|---|
{rows}

![Change latency](performance-latency.svg)

![Cost against the number of interfaces](performance-scale.svg)

## What is measured

Every SDK figure comes from the installed library: `scripts/bench` installs the linux build
into a fresh prefix (`cmake --install`) and builds `bench/clients/SdkClient.cpp` against it with
pkg-config, as a user would; the client is a process of its own using either the C++ class of
`OrvaneSDK.h` or the C interface of `orvane.h`, with no test seam. `orvane` is the installed
tool.

`bench/UserBench.cpp` (`orvane_bench_user`) makes, per number of interfaces, a network and
mount namespace of its own with that many `ifb` interfaces (`orb0` the one that changes, every
other with an IPv4 address; no IPv6 link-local addresses). In that namespace `/sys/class/net` is
a tmpfs whose entries lead to a directory under a PCI device holding a `device` link and links
to each interface's real sysfs files, so the library's own rule (a bus device behind the
interface) counts them as physical. Each run starts every listener afresh:

- **Per change**: after a random quiet spell of 0.3 to 0.8 s, an IPv4 address added to `orb0`
  through rtnetlink. For each listener the CPU of its whole process (all threads) from just
  before the change to its report: for the SDK its callback's return, with the wake-up, the
  cycle and the callback's own work; for the bare following listener
  (`bench/peers/RtnlPeer.cpp follow`) parsing the notification; for the bare dumping one
  (`RtnlPeer dump`) dumping links and addresses afresh; GLib's `GNetworkMonitor` (netlink
  backend, `bench/peers/GlibPeer.cpp`) to its "network-changed". Read through the process's
  CPU clock (`clock_getcpuclockid`) before, and by the process itself at its report.
- **Latency**: the same changes, from the address request to each report; the SDK and the bare
  following listener are paired per change (the SDK's minus the bare one's).
- **Per poll**: an idle spell of {idle} s, the CPU of each process divided by the polling
  cycles in it (one each 1.5 s); the floor (`RtnlPeer poll`) reads, every 1.5 s, what a cycle
  needs from scratch: links and addresses dumped and parsed into records, and the route file.
  Heap allocations per idle cycle: a second class client with `bench/clients/AllocCounter.cpp`
  preloaded (malloc, calloc, realloc and the aligned forms).
- **Storms**: the address flapping on `orb0` at 10, 100 and 1000 changes a second, with `orb0`
  carrying that address alone, then beside two more IPv4 and two IPv6 addresses. The floor
  (`RtnlPeer paced`) follows the notifications under the SDK's own rate policy (the first
  notification after a quiet spell answered at once, later answers at least 100 ms apart and
  200 ms after the one before the last, the socket unread meanwhile): an answer parses what
  waits into its picture of `orb0`'s addresses and reports only a change, as the SDK's
  callback does. CPU of all the process's threads over the storm, against wall time.
- **Idle `orvane watch`**: its CPU over the same idle spell.
- **Listing as a process**: `orvane networks --json`, `ip -j addr` and Qt's
  `QNetworkInterface::allInterfaces()` (`bench/peers/QtPeer.cpp`, printing each interface), each
  started as a process in turn, wall time from fork to exit and the CPU `wait4` reports.
- **Wake-on-LAN**: a local mosquitto broker (plain, then TLS with a test CA the clients trust
  through `SSL_CERT_FILE`) and a responder playing the display (`bench/peers/WolPeers.cpp
  responder`); each client on a device, so topics, of its own: bare libmosquitto building the
  request and checking the answer's JSON as the SDK does (`WolPeers bare`), the C session
  (`orvane_wol_session_get_state`), and the C++ class on a v machine (the board's USB device in
  the sysfs of a mount namespace of the client's own). Rounds run the three in turn, the first
  rotating; a round's value is its batches' median, and the ratio is the median of the rounds'
  ratios.
- **Under Wine**: the windows preset's `orvane.exe` through `scripts/wine-run` (a 32-bit prefix
  of the bench's own), on the adapters Wine shows of the host: the CPU of `orvane.exe watch`'s
  processes over an idle spell divided by its polling cycles, and `orvane.exe networks --json`
  as a process, each against the CPU of an empty Windows program started the same way. Wine's
  own cost is in every figure: this is no Windows figure, only a check that the Windows build's
  cycle stays small beside a bare start.

`bench/NetworkBench.cpp` (`orvane_bench`, Google Benchmark) and `bench/BoardChainBench.cpp`
(`orvane_bench_board_chain`, the service's refresh chain against the board simulator) remain for
quick looks inside the build; they use the build's internals, and no figure above comes from
them.
"""

if __name__ == "__main__":
    main()
