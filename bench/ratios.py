#!/usr/bin/env python3
"""Turns Google Benchmark JSON output of zd_bench into the README's tables: the ratios to the
floor and to the smallest log first, absolute times after them as context.

    ratios.py run1.json [run2.json ...]

Each file may hold repetitions (their median is taken when the run reported aggregates); with
several files the median over the files is used for every case."""

import json
import re
import statistics
import sys


def case_name(entry):
    name = entry.get("run_name", entry["name"])
    name = re.sub(r"/iterations:\d+", "", name)
    return name.replace("/manual_time", "")


def load(paths):
    times, counters = {}, {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for entry in data["benchmarks"]:
            aggregate = entry.get("aggregate_name")
            if entry.get("run_type") == "aggregate" and aggregate != "median":
                continue
            if entry.get("error_occurred"):
                continue
            scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[entry.get("time_unit", "ns")]
            name = case_name(entry)
            times.setdefault(name, []).append(entry["real_time"] * scale)
            for key, value in entry.items():
                if "/" in key or key.endswith(("_MiB", "_us")) or key in ("saves", "checkpoints",
                                                                            "max_at_checkpoint", "wal_frames"):
                    counters.setdefault(name, {}).setdefault(key, []).append(value)
    med = {k: statistics.median(v) for k, v in times.items()}
    cnt = {k: {c: statistics.median(v) for c, v in d.items()} for k, d in counters.items()}
    return med, cnt


def fmt_time(ns):
    if ns >= 1e9:
        return f"{ns / 1e9:.2f} s"
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.1f} µs"
    return f"{ns:.0f} ns"


def journal(t, c):
    """The journal cases: each write-ahead log (without syncs, plain or with a setting tried) against
    the journal in memory, the syncs' cases and the starts."""
    limits = {"save_new": (1.5, "aim 1.25x"), "save_repeat": (1.3, ""), "cap_amortised": (1.3, ""),
              "cap_trimming": (1.3, ""), "page_100": (1.0, "no slower"), "by_id/10": (1.0, "no slower"),
              "by_id/100": (1.0, "no slower")}
    rows = []
    for name in sorted(t):
        m = re.match(r"journal/(.+)/(\d+)/(wal_nosync(?:\+.*)?)$", name)
        if not m:
            continue
        case, size, mode = m.groups()
        base = f"journal/{case}/{size}/memory"
        if base in t:
            rows.append((case, size, mode, t[name], t[base]))
    if rows:
        print()
        print("| journal, no syncs: case | write-ahead log | journal in memory | ratio | limit | met |")
        print("|---|---|---|---|---|---|")
        for case, size, mode, a, b in rows:
            limit, note = limits.get(case, (None, ""))
            r = a / b
            met = "" if limit is None else ("yes" if r <= limit + (0.03 if limit == 1.0 else 0) else "NO")
            lim = "" if limit is None else f"{limit:.2f}x" + (f" ({note})" if note else "")
            print(f"| {case}/{size} {mode} | {fmt_time(a)} | {fmt_time(b)} | {r:.2f}x | {lim} | {met} |")
        print()
        print("| journal: pages written per save | frames to the write-ahead log | pages to the log | syncs |")
        print("|---|---|---|---|")
        for name in sorted(c):
            if name.startswith("journal/") and "wal_frames/op" in c[name]:
                d = c[name]
                print(f"| {name} | {d['wal_frames/op']:.2f} | {d.get('log_pages/op', 0):.2f} | "
                      f"{d.get('syncs/op', 0):.3f} |")
    synced = [n for n in sorted(t) if n.startswith("journal/synced_saves/")]
    if synced:
        print()
        print("| saves one by one | mean | median | 99th | longest | longest at a checkpoint | checkpoints | "
              "mean at a checkpoint | mean of the others |")
        print("|---|---|---|---|---|---|---|---|---|")
        for name in synced:
            d = c.get(name, {})
            print(f"| {name} | {fmt_time(t[name])} | {fmt_time(d.get('p50_us', 0) * 1e3)} | "
                  f"{fmt_time(d.get('p99_us', 0) * 1e3)} | {fmt_time(d.get('max_us', 0) * 1e3)} | "
                  f"{'yes' if d.get('max_at_checkpoint', 0) >= 0.5 else 'no'} | {d.get('checkpoints', 0):.0f} | "
                  f"{fmt_time(d.get('checkpoint_mean_us', 0) * 1e3)} | {fmt_time(d.get('other_mean_us', 0) * 1e3)} |")
    starts = [n for n in sorted(t) if n.startswith("journal/start/")]
    if starts:
        print()
        print("| start | time | / clean start | frames in the write-ahead log |")
        print("|---|---|---|---|")
        for name in starts:
            clean = name.rsplit("/", 1)[0] + "/clean"
            r = f"{t[name] / t[clean]:.2f}x" if clean in t else ""
            print(f"| {name} | {fmt_time(t[name])} | {r} | {c.get(name, {}).get('wal_frames', '')} |")


def main(paths):
    t, c = load(paths)

    def ratio(a, b):
        return t[a] / t[b] if a in t and b in t else None

    print("| target | measured | ratio | limit | met |")
    print("|---|---|---|---|---|")
    targets = [
        ("save of a new detection / floor", "zd/save_new/trace_off/no_listener", "base/save_new", 1.15),
        ("  the same, with a listener", "zd/save_new/trace_off/listener", "base/save_new", 1.15),
        ("  through the main object's interface", "ifc/save_new", "base/save_new", 1.15),
        ("  interface / storage", "ifc/save_new", "zd/save_new/trace_off/listener", None),
        ("save of a repeat / floor", "zd/save_repeat/trace_off/no_listener", "base/save_repeat", 1.15),
        ("  the same, with a listener", "zd/save_repeat/trace_off/listener", "base/save_repeat", 1.15),
        ("  through the main object's interface", "ifc/save_repeat", "base/save_repeat", 1.15),
        ("  interface / storage", "ifc/save_repeat", "zd/save_repeat/trace_off/listener", None),
        ("page of 100 / floor's join", "zd/page/100/trace_off", "base/page/100", 1.10),
        ("  through the main object's interface", "ifc/page/100", "base/page/100", 1.10),
        ("  interface / storage", "ifc/page/100", "zd/page/100/trace_off", None),
        ("by id, 10: interface / storage", "ifc/by_id/10", "zd/by_id/10/trace_off", None),
        ("page of 10 / floor's join", "zd/page/10/trace_off", "base/page/10", None),
        ("save at 10^6 records / at 10^3", "scale/zd_save_new/1000000", "scale/zd_save_new/1000", 1.5),
        ("  floor: save at 10^6 / at 10^3", "scale/base_save_new/1000000", "scale/base_save_new/1000", None),
        ("amortised save at the cap / plain save", "zd/save_at_cap_amortised/trace_off",
         "zd/save_new/trace_off/listener", 2.0),
        ("trimming save alone / plain save", "zd/save_trimming/trace_off", "zd/save_new/trace_off/listener", None),
        ("at the cap, 10^5 records: amortised save / plain save", "scale/cap_save_amortised/100000",
         "scale/zd_save_new/100000", 2.0),
        ("at the cap: trimming save at 10^6 records / at 10^3", "scale/cap_trimming_save/1000000",
         "scale/cap_trimming_save/1000", 2.0),
        ("at the cap: deleting a heuristic at 10^6 / at 10^3", "scale/cap_delete_heur/1000000",
         "scale/cap_delete_heur/1000", 2.0),
        ("at the cap: page of 100 at 10^6 / at 10^3", "scale/cap_page_100/1000000", "scale/cap_page_100/1000",
         2.0),
        ("tracing off / no tracer: save", "zd/save_new/trace_off/listener", "zd/save_new/no_tracer/listener", 1.0),
        ("tracing off / no tracer: page of 100", "zd/page/100/trace_off", "zd/page/100/no_tracer", 1.0),
        ("tracing on / no tracer: save", "zd/save_new/trace_on/listener", "zd/save_new/no_tracer/listener", None),
    ]
    for label, a, b, limit in targets:
        r = ratio(a, b)
        if r is None:
            print(f"| {label} | missing | | | |")
            continue
        met = "" if limit is None else ("yes" if r <= limit + (0.03 if limit == 1.0 else 0) else "NO")
        print(f"| {label} | {fmt_time(t[a])} vs {fmt_time(t[b])} | {r:.2f}x | "
              f"{'' if limit is None else f'{limit:.2f}x'} | {met} |")

    print()
    print("| scale: cost per operation / at 10^3 | 10^3 | 10^5 | 10^6 |")
    print("|---|---|---|---|")
    for case in ("scale/zd_save_new", "scale/base_save_new", "scale/zd_page_100", "scale/zd_page_heur_10",
                 "scale/cap_trimming_save", "scale/cap_delete_heur", "scale/cap_save_amortised",
                 "scale/cap_page_100", "scale/open", "scale/open_earlier_log"):
        sizes = sorted(int(k.rsplit("/", 1)[1]) for k in t if k.startswith(case + "/"))
        if not sizes:
            continue
        first = t[f"{case}/{sizes[0]}"]
        cells = [f"{t[f'{case}/{s}'] / first:.2f}x ({fmt_time(t[f'{case}/{s}'])})" for s in sizes]
        print(f"| {case.split('/', 1)[1]} | " + " | ".join(cells) + " |")

    print()
    print("| allocations per operation (component's own) | new | process heap | host allocator |")
    print("|---|---|---|---|")
    for name in ("zd/save_new/trace_off/no_listener", "zd/save_new/trace_off/listener",
                 "zd/save_repeat/trace_off/listener", "zd/save_at_cap_amortised/trace_off",
                 "zd/page/100/trace_off", "ifc/save_new", "ifc/page/100"):
        if name in c:
            d = c[name]
            print(f"| {name} | {d.get('new/op', 0):.2f} | {d.get('heap/op', 0):.2f} | {d.get('host/op', 0):.2f} |")
    for name, d in c.items():
        if name.startswith("memory/"):
            print(f"| {name} (probe, per save) | {d.get('new/save', 0):.3f} | {d.get('heap/save', 0):.3f} | "
                  f"{d.get('host/save', 0):.3f} |")
            print()
            print(f"Peak resident memory of the probe process after {int(d.get('saves', 0))} saves: "
                  f"{d.get('peak_rss_MiB', 0):.1f} MiB (at start {d.get('start_rss_MiB', 0):.1f} MiB; "
                  f"file {d.get('file_MiB', 0):.1f} MiB).")

    journal(t, c)

    print()
    print("| case | median time |")
    print("|---|---|")
    for name in sorted(t):
        print(f"| {name} | {fmt_time(t[name])} |")


if __name__ == "__main__":
    main(sys.argv[1:])
