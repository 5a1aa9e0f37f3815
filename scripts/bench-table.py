#!/usr/bin/env python3
"""One table of the hot paths against their peers, from the benchmarks' JSON outputs.

Usage: bench-table.py RESULTS_DIR [--doc FILE]
Prints a Markdown table (ours, peer, ratio ours/peer: below 1 means ours is faster). A
result file bench_x.pN.json is process N of program bench_x (bench_x.json counts as
process 1); within a file, repeated runs give their median. Each figure is the median
over the processes, with the lowest and highest process; each ratio the median of the
processes' own ratios. --doc also writes the table, with how it was measured and the
machine it ran on, to FILE. Rows whose benchmarks did not run are left out.
"""
import glob
import json
import os
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# (hot path, ours, [(peer label, peer)], counter or None: the figure compared)
ROWS = [
    ("signal fire, 1 procedure", "BM_TSignal1/1",
     [("std::function loop", "BM_StdFunctionLoop/1"), ("Boost.Signals2", "BM_BoostSignals2/1")], None),
    ("signal fire, 16 procedures", "BM_TSignal1/16",
     [("std::function loop", "BM_StdFunctionLoop/16"), ("Boost.Signals2", "BM_BoostSignals2/16")], None),
    ("signal fire, 256 procedures", "BM_TSignal1/256",
     [("std::function loop", "BM_StdFunctionLoop/256"), ("Boost.Signals2", "BM_BoostSignals2/256")], None),
    ("pool allocate+free, 1 KiB", "BM_PacketPair_Pool/1024/real_time/threads:1",
     [("malloc", "BM_MallocPair/1024/real_time/threads:1")], None),
    ("pool allocate+free, 1 KiB, 8 threads (wall per pair)", "BM_PacketPair_Pool/1024/real_time/threads:8",
     [("malloc", "BM_MallocPair/1024/real_time/threads:8")], None),
    ("pool ring of 64 live packets, 1 KiB", "BM_PacketRing_Pool/1024/real_time/threads:1",
     [("malloc", "BM_MallocRing/1024/real_time/threads:1")], None),
    ("pool ring of 64 live packets, 1 KiB, 8 threads", "BM_PacketRing_Pool/1024/real_time/threads:8",
     [("malloc", "BM_MallocRing/1024/real_time/threads:8")], None),
    ("log line filtered out", "BM_Filtered_Infra", [("spdlog", "BM_Filtered_Spdlog")], None),
    ("log line formatted, header and text, to a do-nothing procedure, 1 thread",
     "BM_NullProc_Infra/real_time/threads:1",
     [("spdlog, a sink that formats and drops", "BM_FormatDrop_Spdlog/real_time/threads:1")], None),
    ("log line formatted to a do-nothing procedure, 4 threads", "BM_NullProc_Infra/real_time/threads:4",
     [("spdlog, a sink that formats and drops", "BM_FormatDrop_Spdlog/real_time/threads:4")], None),
    ("log line formatted to a do-nothing procedure, 8 threads", "BM_NullProc_Infra/real_time/threads:8",
     [("spdlog, a sink that formats and drops", "BM_FormatDrop_Spdlog/real_time/threads:8")], None),
    ("log line to a file through a host print procedure (buffered fputs), 1 thread",
     "BM_File_Infra/real_time/threads:1", [("spdlog basic file sink", "BM_File_Spdlog/real_time/threads:1")],
     None),
    ("log line to a file through a host print procedure (buffered fputs), 4 threads",
     "BM_File_Infra/real_time/threads:4", [("spdlog basic file sink", "BM_File_Spdlog/real_time/threads:4")],
     None),
    ("log line to the library's rotating log file (1 MiB, 5 kept, each line flushed), 1 thread",
     "BM_RotatingFile_Infra/real_time/threads:1",
     [("spdlog rotating file sink, flush per line", "BM_RotatingFile_Spdlog/real_time/threads:1")], None),
    ("log line to the library's rotating log file (1 MiB, 5 kept, each line flushed), 4 threads",
     "BM_RotatingFile_Infra/real_time/threads:4",
     [("spdlog rotating file sink, flush per line", "BM_RotatingFile_Spdlog/real_time/threads:4")], None),
    ("JSON build of a live description", "Json::Value/Build", [("nlohmann", "nlohmann::json/Build")], None),
    ("JSON copy", "Json::Value/Copy", [("nlohmann", "nlohmann::json/Copy")], None),
    ("JSON compare", "Json::Value/CompareEqual", [("nlohmann", "nlohmann::json/CompareEqual")], None),
    ("JSON find among 1,000", "Json::Value/FindAmong1000", [("nlohmann", "nlohmann::json/FindAmong1000")],
     None),
    ("JSON find among 1,000 differing deep inside", "Json::Value/FindAmong1000Deep",
     [("nlohmann", "nlohmann::json/FindAmong1000Deep")], None),
    ("timer lateness p99, 10,000 armed, from the manager's tick (ms)", "BM_CTimerLateness/iterations:1/real_time",
     [("Boost.Asio", "BM_AsioLateness/iterations:1/real_time")], "p99_ms"),
    ("timer lateness p99, 10,000 armed, from the caller's start (ms)",
     "BM_CTimerLateness/iterations:1/real_time",
     [("Boost.Asio", "BM_AsioLateness/iterations:1/real_time")], "p99_start_ms"),
    ("frame cache push, 1 channel", "BM_FrameCachePush/1", [("deque + mutex", "BM_DequeMutexPush/1")],
     None),
    ("frame cache push, 100 channels", "BM_FrameCachePush/100", [("deque + mutex", "BM_DequeMutexPush/100")],
     None),
    ("frame cache push, 1,000 channels", "BM_FrameCachePush/1000", [("deque + mutex", "BM_DequeMutexPush/1000")],
     None),
    ("frame path, 1,000 helpers at 25 fps, prepared frames: deliveries (% of one core)",
     "BM_FramePath_Prepared/iterations:1/real_time",
     [("handler + std::function + deque + mutex", "BM_FramePathPeer_Prepared/iterations:1/real_time")],
     "delivery_core_pct"),
    ("frame path, 1,000 helpers at 25 fps, frames from the buddy pool: deliveries (% of one core)",
     "BM_FramePath_BuddyPool/iterations:1/real_time",
     [("the same with make_shared frames", "BM_FramePathPeer_Made/iterations:1/real_time")],
     "delivery_core_pct"),
    ("frame path, prepared frames, cache push only: deliveries (% of one core)",
     "BM_FramePathCacheOnly_Prepared/iterations:1/real_time", [], "delivery_core_pct"),
    ("frame path, prepared frames, frame signal only: deliveries (% of one core)",
     "BM_FramePathSignalOnly_Prepared/iterations:1/real_time", [], "delivery_core_pct"),
    ("frame path floor, not in the rows above: the 4 source threads' wake-ups, whole process (% of one core)",
     "BM_FramePathIdle/iterations:1/real_time", [], "core_pct"),
    ("find-or-create among 10,000 live objects", "BM_FindOrCreateRelease/10000", [], None),
    ("refresh pass, 16 groups of 4 stopped members", "BM_RefreshPass/0",
     [("Asio peer, std::mutex groups", "BM_AsioRefreshPass/0")], None),
    ("refresh pass, 16 groups of 4 playing members, no command", "BM_RefreshPass/1",
     [("Asio peer, std::mutex groups", "BM_AsioRefreshPass/1")], None),
    ("seek posted after its group's tick, carried out on all 4 members (mean)",
     "BM_RefreshSeekDelay/iterations:8/manual_time",
     [("Boost.Asio 100 ms timer", "BM_AsioSeekDelay/iterations:8/manual_time")], None),
    ("seek posted after its group's tick, carried out on all 4 members (max ms)",
     "BM_RefreshSeekDelay/iterations:8/manual_time",
     [("Boost.Asio 100 ms timer", "BM_AsioSeekDelay/iterations:8/manual_time")], "max_ms"),
]


def process_of(path):
    """The process a result file came from: bench_x.p3.json is process 3, bench_x.json process 1."""
    parts = os.path.basename(path).split(".")
    if len(parts) >= 3 and parts[-2].startswith("p") and parts[-2][1:].isdigit():
        return int(parts[-2][1:])
    return 1


def load(directory):
    """{process: {benchmark: figures}} and the context of the first run."""
    processes, context = {}, {}
    for path in sorted(glob.glob(os.path.join(directory, "*.json"))):
        with open(path) as f:
            try:
                data = json.load(f)
            except ValueError:
                continue
        context = context or data.get("context", {})
        figures = processes.setdefault(process_of(path), {})
        medians = set()
        for b in data.get("benchmarks", []):
            if b.get("error_occurred"):
                continue
            # Repeated runs give their median; a single run its own figures.
            if b.get("run_type", "iteration") == "aggregate":
                if b.get("aggregate_name") != "median":
                    continue
                name = b["run_name"]
                medians.add(name)
            elif b["name"] in medians:
                continue
            else:
                name = b["name"]
            entry = {"time": b["real_time"] * UNIT_NS.get(b.get("time_unit", "ns"), 1.0)}
            for key, value in b.items():
                if isinstance(value, (int, float)) and key not in entry:
                    entry[key] = value
            figures[name] = entry
    return processes, context


def median(values):
    ordered = sorted(values)
    n = len(ordered)
    return ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) / 2.0


def show(value, counter):
    if counter is not None:
        return "%.2f" % value
    if value >= 1e6:
        return "%.2f ms" % (value / 1e6)
    if value >= 1e4:
        return "%.1f us" % (value / 1e3)
    return "%.1f ns" % value


def spread(values, counter):
    """The median, with the lowest and highest process when there are several."""
    text = show(median(values), counter)
    if len(values) > 1:
        text += " (%s to %s)" % (show(min(values), counter), show(max(values), counter))
    return text


def ratio_text(ratios):
    text = "%.2fx" % median(ratios)
    if len(ratios) > 1:
        text += " (%.2f to %.2f)" % (min(ratios), max(ratios))
    return text


def table(processes):
    lines = ["| hot path | processes | ours | peer | ratio (ours/peer) |", "|---|---|---|---|---|"]
    counts = set()
    for label, ours, peers, counter in ROWS:
        key = counter or "time"
        mine = {p: f[ours][key] for p, f in processes.items() if ours in f and key in f[ours]}
        if not mine:
            continue
        counts.add(len(mine))
        shown, ratios = [], []
        for peer_label, peer in peers:
            theirs = {p: f[peer][key] for p, f in processes.items() if peer in f and f[peer].get(key)}
            if not theirs:
                continue
            shown.append("%s %s" % (peer_label, spread(list(theirs.values()), counter)))
            # Each process's ratio, ours against the peer measured beside it.
            ratios.append(ratio_text([mine[p] / theirs[p] for p in sorted(mine) if p in theirs]))
        lines.append("| %s | %d | %s | %s | %s |" % (label, len(mine), spread(list(mine.values()), counter),
                                                      "; ".join(shown) or "-", "; ".join(ratios) or "-"))
    return "\n".join(lines), counts


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    processes, context = load(sys.argv[1])
    text, counts = table(processes)
    print(text)
    if len(sys.argv) == 4 and sys.argv[2] == "--doc":
        caches = ", ".join("L%d %s %d KiB" % (c["level"], c["type"], c["size"] // 1024)
                           for c in context.get("caches", []))
        n = " or ".join(str(c) for c in sorted(counts)) or "0"
        n += " process" if n == "1" else " processes"
        with open(sys.argv[3], "w") as f:
            f.write("# Benchmarks\n\n")
            f.write("The hot paths beside their peers, written by `scripts/bench.sh --doc`, which runs every "
                    "benchmark program as %s, one after another in turns, each "
                    "benchmark repeated 3 times within a process. Ours and its peer run side by side in "
                    "the same process. A figure is the median over the processes of each process's "
                    "median of 3; in brackets, the lowest and the highest process. A ratio is the median "
                    "of the processes' own ratios ours/peer, with their lowest and highest in brackets "
                    "(below 1 means ours is faster or costs less). The processes column gives how many "
                    "processes each figure comes from.\n\n" % n)
            f.write("Timer lateness is counted two ways: from the due time the timer manager gives a "
                    "timer (the reading of its last 10 ms tick plus the delay, the time the timers are "
                    "scheduled by; that reading lags the clock by up to a tick, which these figures "
                    "include), and from the caller's start (the library clock just before `start`, plus "
                    "the delay: what the caller asked for). An Asio timer is due at the caller's start "
                    "plus the delay, so its two figures are one.\n\n")
            f.write("The frame-path rows count the CPU time the 4 source threads spend inside their "
                    "deliveries (each thread's own CPU clock), the same for both sides; the sleeps and "
                    "wake-ups between the 10 ms slices are left out of them and shown on their own as "
                    "the floor. Our side is 1,000 real-time helpers, each frame going through the "
                    "helper's own frame handler; the peer runs a handler doing the same checks.\n\n")
            f.write("Machine: %s CPUs at %s MHz (%s); load average %s as the first process began (the "
                    "machine may be shared with other work); run %s.\n\n"
                    % (context.get("num_cpus", "?"), context.get("mhz_per_cpu", "?"), caches,
                       ", ".join("%.1f" % x for x in context.get("load_avg", [])), context.get("date", "?")))
            f.write(text + "\n")


if __name__ == "__main__":
    main()
