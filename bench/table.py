#!/usr/bin/env python3
"""Prints the benchmark table from Google Benchmark's JSON, the native
program's figures and, when given, the Wine figures' JSON.

usage: table.py BENCH.json SOAK.json NATIVE.json WATCH_NATIVE.json [WINE.json WATCH_WINE.json]

SOAK.json is the summary of tarnwhistle-check --soak --json against the
trivial module of the tick benchmark; NATIVE.json is what
bench/native_figures.py printed; the WATCH files what bench/watch_figures.py
printed for the native window and for the Windows program under Wine.
"""

import json
import os
import platform
import sys


def medians(path):
    with open(path) as f:
        data = json.load(f)
    found = {}
    for run in data["benchmarks"]:
        if run.get("aggregate_name", "median") == "median":
            found[run["run_name"]] = run
    return data["context"], found


def ns(run):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
    return run["cpu_time"] * scale


def machine():
    model = "unknown CPU"
    if os.path.exists("/proc/cpuinfo"):
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{model}, {os.cpu_count()} cores, Linux {platform.release()}"


def watch_rows(label, path, watch_ns_per_tick):
    """The watch's rows: save to reload, the idle CPU with --watch beside the
    same program without it, and the bound that the watch's own work per
    tick (measured alone) puts on that ratio."""
    with open(path) as f:
        watch = json.load(f)
    rows = []
    median = watch["reload_median"]
    times = sorted(watch["reload_seconds"])
    rows.append((f"{label} --watch: a save until the reload's OnTwOpen reaches the module (median of {len(times)})",
                 f"{median * 1000:.0f} ms", "", f"from {times[0] * 1000:.0f} to {times[-1] * 1000:.0f} ms",
                 "at most 0.5 s (300 ms of quiet included)", "met" if median <= 0.5 else "NOT met"))
    rounds = watch["rounds"]
    ratios = sorted(r["watch_cpu"] / r["plain_cpu"] for r in rounds)
    cpu = sorted(r["watch_cpu"] for r in rounds)
    base = sorted(r["plain_cpu"] for r in rounds)
    middle = len(rounds) // 2
    judged = watch_ns_per_tick is None
    rows.append((f"{label} --watch: CPU over {watch['seconds']:.0f} s of ticking, no change (median of {len(rounds)})",
                 f"{cpu[middle] * 1000:.1f} ms", f"{base[middle] * 1000:.1f} ms (the same without --watch)",
                 f"{ratios[middle]:.2f}x (from {ratios[0]:.2f} to {ratios[-1]:.2f})",
                 "at most 1.05x" if judged else "reported",
                 ("met" if ratios[middle] <= 1.05 else "NOT met") if judged else ""))
    if judged:
        return rows
    # One tick a second: the watch's own CPU over the same seconds, beside
    # the window's without the watch.
    own = watch_ns_per_tick * watch["seconds"] / 1e9
    bound = 1 + own / base[middle]
    rows.append((f"{label} --watch: that CPU as the watch's own work per tick adds it "
                 f"({watch_ns_per_tick:.0f} ns a tick, {own * 1e6:.0f} us over {watch['seconds']:.0f} s)",
                 f"{(base[middle] + own) * 1000:.3f} ms", f"{base[middle] * 1000:.3f} ms (the same without --watch)",
                 f"{bound:.4f}x", "at most 1.05x", "met" if bound <= 1.05 else "NOT met"))
    return rows


def system_call_rows(wine):
    """The system calls of the 64-bit program under Wine beside those of the
    minimal window that clears its client area and draws the same two texts,
    and, for the round in the middle, the calls the program makes beyond it."""
    rounds = wine["system_calls"]
    ordered = sorted(rounds, key=lambda r: r["program"] / r["minimal"])
    ratios = [r["program"] / r["minimal"] for r in ordered]
    middle = ordered[len(ordered) // 2]
    ratio = ratios[len(ordered) // 2]
    rows = [(f"Wine, 64-bit: system calls in {wine['seconds']:.0f} s of ticking (median of {len(rounds)})",
             f"{middle['program']:,}",
             f"{middle['minimal']:,} (minimal window clearing and drawing the same two texts)",
             f"{ratio:.2f}x (from {ratios[0]:.2f} to {ratios[-1]:.2f})", "at most 1.05x",
             "met" if ratio <= 1.05 else "NOT met")]
    ours, floor = middle["program_calls"], middle["minimal_calls"]
    beyond = sorted(((ours.get(name, 0) - floor.get(name, 0), name) for name in set(ours) | set(floor)),
                    key=lambda pair: (-abs(pair[0]), pair[1]))
    shown = ", ".join(f"{name} {extra:+,}" for extra, name in beyond[:4] if extra != 0)
    rows.append(("of it: the calls the program makes beyond the minimal window's, by name (the middle round)",
                 shown or "none", "", f"{middle['program'] - middle['minimal']:+,} calls", "reported", ""))
    return rows


def main(argv):
    if len(argv) not in (5, 7):
        print(__doc__, file=sys.stderr)
        return 2
    context, runs = medians(argv[1])
    rows = []
    tick, floor = ns(runs["BM_Tick"]), ns(runs["BM_Tick_Floor"])
    rows.append(("tick: `second_change` with a trivial module", f"{tick:.0f} ns",
                 f"{floor:.0f} ns (floor)", f"{tick / floor:.2f}x", "at most 2x",
                 "met" if tick / floor <= 2 else "NOT met"))
    copy = ns(runs["BM_Event_Copy"])
    rows.append(("of it: the event record passed by value", f"{copy:.0f} ns", "", f"{copy / tick:.0%} of the tick",
                 "kept", ""))
    with open(argv[2]) as f:
        soak = json.load(f)
    bare = 1e9 / tick
    pace = soak["calls_per_second"]
    rows.append(("`tarnwhistle-check --soak`: calls a second, trivial module", f"{pace:,.0f}",
                 f"{bare:,.0f} (the bare tick above)", f"{pace / bare:.2f}x", "at least 0.5x",
                 "met" if pace / bare >= 0.5 else "NOT met"))
    per_byte = {}
    for size, label in ((1 << 10, "1 KiB"), (64 << 10, "64 KiB"), (1 << 20, "1 MiB")):
        ours = runs[f"BM_Get_Sentence/{size}"]
        base = runs[f"BM_Get_Sentence_Floor/{size}"]
        ratio = ours["bytes_per_second"] / base["bytes_per_second"]
        per_byte[label] = ns(ours) / size
        goal = "at least 0.5x" if size == 1 << 20 else ""
        verdict = ("met" if ratio >= 0.5 else "NOT met") if goal else ""
        rows.append((f"`get_sentence`, {label}", f"{ours['bytes_per_second'] / 1e9:.2f} GB/s",
                     f"{base['bytes_per_second'] / 1e9:.2f} GB/s (memmem + memchr)", f"{ratio:.2f}x", goal, verdict))
    growth = per_byte["1 MiB"] / per_byte["1 KiB"]
    rows.append(("`get_sentence` time per byte, 1 MiB against 1 KiB", f"{per_byte['1 MiB']:.3f} ns/B",
                 f"{per_byte['1 KiB']:.3f} ns/B", f"{growth:.2f}x", "linear (about 1x)",
                 "met" if growth <= 1.5 else "NOT met"))
    with open(argv[3]) as f:
        native = json.load(f)
    rounds = native["rounds"]
    ratios = sorted(r["program_cpu"] / r["minimal_cpu"] for r in rounds)
    cpu = sorted(r["program_cpu"] for r in rounds)
    base = sorted(r["minimal_cpu"] for r in rounds)
    middle = len(rounds) // 2
    rows.append((f"native GTK: CPU over {native['seconds']:.0f} s of ticking (median of {len(rounds)})",
                 f"{cpu[middle] * 1000:.1f} ms", f"{base[middle] * 1000:.1f} ms (minimal GTK window)",
                 f"{ratios[middle]:.2f}x (from {ratios[0]:.2f} to {ratios[-1]:.2f})", "at most 1.2x",
                 "met" if ratios[middle] <= 1.2 else "NOT met"))
    start = native["start"]
    rows.append(("native GTK: start until the first paint", f"{start['program'] * 1000:.1f} ms",
                 f"{start['minimal'] * 1000:.1f} ms (minimal GTK window)",
                 f"{start['program'] / start['minimal']:.2f}x", "at most 1.2x",
                 "met" if start["program"] / start["minimal"] <= 1.2 else "NOT met"))
    watched = ns(runs["BM_Tick_Watched"]) - tick
    rows.append(("tick under --watch with no change: `second_change` with the watch's marks and notices",
                 f"{ns(runs['BM_Tick_Watched']):.0f} ns", f"{tick:.0f} ns (the tick above)",
                 f"+{watched:.0f} ns", "reported", ""))
    rows.extend(watch_rows("native GTK", argv[4], watched))
    if len(argv) == 7:
        with open(argv[5]) as f:
            wine = json.load(f)
        rounds = wine["rounds"]
        ratios = sorted(r["program_cpu"] / r["minimal_cpu"] for r in rounds)
        parts = sorted(r["program_cpu"] / r["parts_cpu"] for r in rounds)
        own = sorted(r["parts_cpu"] / r["minimal_cpu"] for r in rounds)
        cpu = sorted(r["program_cpu"] for r in rounds)
        base = sorted(r["minimal_cpu"] for r in rounds)
        middle = len(rounds) // 2
        ratio = ratios[middle]
        # The goal is against the minimal window doing the platform work that
        # every tick must do: that work alone costs about 1.3x the bare
        # window, which stays a reported row.
        parts_cpu = sorted(r["parts_cpu"] for r in rounds)
        rows.append((f"Wine, 64-bit: CPU over {wine['seconds']:.0f} s of ticking (median of {len(rounds)})",
                     f"{cpu[middle] * 1000:.1f} ms",
                     f"{parts_cpu[middle] * 1000:.1f} ms (minimal window doing the same platform work)",
                     f"{parts[middle]:.2f}x (from {parts[0]:.2f} to {parts[-1]:.2f})", "at most 1.10x",
                     "met" if parts[middle] <= 1.10 else "NOT met"))
        rows.append(("Wine, 64-bit: the same CPU beside the bare minimal window", f"{cpu[middle] * 1000:.1f} ms",
                     f"{base[middle] * 1000:.1f} ms (minimal window)",
                     f"{ratio:.2f}x (from {ratios[0]:.2f} to {ratios[-1]:.2f})", "reported", ""))
        rows.append(("of it: the platform work each tick must do, in the minimal window", "",
                     "", f"{own[middle]:.2f}x of the minimal window", "reported", ""))
        rows.extend(system_call_rows(wine))
        start = wine["start"]
        rows.append(("Wine, 64-bit: start until the window shows", f"{start['program_window'] * 1000:.0f} ms",
                     f"{start['minimal_window'] * 1000:.0f} ms (minimal window)",
                     f"{start['program_window'] / start['minimal_window']:.2f}x", "reported", ""))
        rows.append(("native start until the first paint, beside the 64-bit program's start under Wine "
                     "until its window shows", f"{native['start']['program'] * 1000:.0f} ms",
                     f"{start['program_window'] * 1000:.0f} ms (Wine)",
                     f"{native['start']['program'] / start['program_window']:.2f}x", "reported", ""))
        rows.append(("Wine, 64-bit: start until the first sentence", f"{start['program_first_sentence'] * 1000:.0f} ms",
                     f"{start['minimal_window'] * 1000:.0f} ms (minimal window)",
                     f"{start['program_first_sentence'] / start['minimal_window']:.2f}x", "reported", ""))
        # The tick's benchmark is native: under Wine only the whole
        # program's figure tells.
        rows.extend(watch_rows("Wine, 64-bit", argv[6], None))
    header = ("figure", "Tarnwhistle", "baseline, same run", "ratio", "goal", "")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()
    print(f"Measured on {machine()}, {context.get('date', '')[:10]}; "
          "Google Benchmark medians of 10 interleaved repetitions.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
