#!/usr/bin/env python3
"""One table of the hot paths against their peers, from the benchmarks' JSON outputs.

Usage: bench-table.py RESULTS_DIR [--doc FILE]
Prints a Markdown table (ours, peer, ratio ours/peer: below 1 means ours is faster), from
the medians where the runs were repeated;
--doc also writes it, with the machine it ran on, to FILE. Rows whose benchmarks did not
run are left out.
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
    ("log line to a do-nothing procedure, 1 thread", "BM_NullProc_Infra/real_time/threads:1",
     [("spdlog", "BM_NullSink_Spdlog/real_time/threads:1")], None),
    ("log line to a do-nothing procedure, 4 threads", "BM_NullProc_Infra/real_time/threads:4",
     [("spdlog", "BM_NullSink_Spdlog/real_time/threads:4")], None),
    ("log line to a do-nothing procedure, 8 threads", "BM_NullProc_Infra/real_time/threads:8",
     [("spdlog", "BM_NullSink_Spdlog/real_time/threads:8")], None),
    ("log line to a file, 1 thread", "BM_File_Infra/real_time/threads:1",
     [("spdlog", "BM_File_Spdlog/real_time/threads:1")], None),
    ("log line to a file, 4 threads", "BM_File_Infra/real_time/threads:4",
     [("spdlog", "BM_File_Spdlog/real_time/threads:4")], None),
    ("JSON build of a live description", "Json::Value/Build", [("nlohmann", "nlohmann::json/Build")], None),
    ("JSON copy", "Json::Value/Copy", [("nlohmann", "nlohmann::json/Copy")], None),
    ("JSON compare", "Json::Value/CompareEqual", [("nlohmann", "nlohmann::json/CompareEqual")], None),
    ("JSON find among 1,000", "Json::Value/FindAmong1000", [("nlohmann", "nlohmann::json/FindAmong1000")],
     None),
    ("JSON find among 1,000 differing deep inside", "Json::Value/FindAmong1000Deep",
     [("nlohmann", "nlohmann::json/FindAmong1000Deep")], None),
    ("timer lateness p99, 10,000 armed (ms)", "BM_CTimerLateness/iterations:1/real_time",
     [("Boost.Asio", "BM_AsioLateness/iterations:1/real_time")], "p99_ms"),
    ("frame cache push, 1 channel", "BM_FrameCachePush/1", [("deque + mutex", "BM_DequeMutexPush/1")],
     None),
    ("frame cache push, 100 channels", "BM_FrameCachePush/100", [("deque + mutex", "BM_DequeMutexPush/100")],
     None),
    ("frame cache push, 1,000 channels", "BM_FrameCachePush/1000", [("deque + mutex", "BM_DequeMutexPush/1000")],
     None),
    ("frame path, 1,000 channels at 25 fps, prepared frames (% of one core)",
     "BM_FramePath_Prepared/iterations:1/real_time",
     [("std::function + deque + mutex", "BM_FramePathPeer_Prepared/iterations:1/real_time")], "core_pct"),
    ("frame path floor: the 4 source threads' wake-ups alone (% of one core)",
     "BM_FramePathIdle/iterations:1/real_time", [], "core_pct"),
    ("frame path, prepared frames, cache push only (% of one core)",
     "BM_FramePathCacheOnly_Prepared/iterations:1/real_time", [], "core_pct"),
    ("frame path, prepared frames, frame signal only (% of one core)",
     "BM_FramePathSignalOnly_Prepared/iterations:1/real_time", [], "core_pct"),
    ("frame path, 1,000 channels at 25 fps, frames from the buddy pool (% of one core)",
     "BM_FramePath_BuddyPool/iterations:1/real_time",
     [("the same with make_shared frames", "BM_FramePathPeer_Made/iterations:1/real_time")], "core_pct"),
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


def load(directory):
    figures, context = {}, {}
    for path in sorted(glob.glob(os.path.join(directory, "*.json"))):
        with open(path) as f:
            try:
                data = json.load(f)
            except ValueError:
                continue
        context = context or data.get("context", {})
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
    return figures, context


def show(value, counter):
    if counter is not None:
        return "%.2f" % value
    if value >= 1e6:
        return "%.2f ms" % (value / 1e6)
    if value >= 1e4:
        return "%.1f us" % (value / 1e3)
    return "%.1f ns" % value


def table(figures):
    lines = ["| hot path | ours | peer | ratio (ours/peer) |", "|---|---|---|---|"]
    for label, ours, peers, counter in ROWS:
        key = counter or "time"
        if ours not in figures or key not in figures[ours]:
            continue
        mine = figures[ours][key]
        shown, ratios = [], []
        for peer_label, peer in peers:
            if peer in figures and figures[peer].get(key):
                theirs = figures[peer][key]
                shown.append("%s %s" % (peer_label, show(theirs, counter)))
                ratios.append("%.2fx" % (mine / theirs))
        lines.append("| %s | %s | %s | %s |" % (label, show(mine, counter), "; ".join(shown) or "-",
                                                 "; ".join(ratios) or "-"))
    return "\n".join(lines)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    figures, context = load(sys.argv[1])
    text = table(figures)
    print(text)
    if len(sys.argv) == 4 and sys.argv[2] == "--doc":
        caches = ", ".join("L%d %s %d KiB" % (c["level"], c["type"], c["size"] // 1024)
                           for c in context.get("caches", []))
        with open(sys.argv[3], "w") as f:
            f.write("# Benchmarks\n\n")
            f.write("The hot paths beside their peers, measured side by side in one run of "
                    "`scripts/bench.sh --doc` (medians of 3 repetitions; ratio ours/peer: below 1 "
                    "means ours is faster).\n\n")
            f.write("Machine: %s CPUs at %s MHz (%s); load average %s as the run began (the "
                    "machine may be shared with other work); run %s.\n\n"
                    % (context.get("num_cpus", "?"), context.get("mhz_per_cpu", "?"), caches,
                       ", ".join("%.1f" % x for x in context.get("load_avg", [])), context.get("date", "?")))
            f.write(text + "\n")


if __name__ == "__main__":
    main()
