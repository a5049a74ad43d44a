#!/usr/bin/env python3
"""Benchmark of arm_web on the simulated bus: latency from a joint_states sample to the page
having drawn it (measured in the browser, median and p99), and arm_web's CPU and memory
while the driver's 100 Hz readings stream to 1 and to 5 open pages, and with a sixth
connection that never reads."""

import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_support as ws  # noqa: E402


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_kib(pid):
    values = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(value.split()[0])
    return values


def measure(browser, pid, seconds):
    browser.run("window.veltra.page.latencies.length = 0;")
    start_samples = browser.run("return window.veltra.page.sampleSeq")
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    cpu_time, elapsed = cpu_seconds(pid) - start_cpu, time.monotonic() - start
    samples = browser.run("return window.veltra.page.sampleSeq") - start_samples
    latencies = browser.run("return window.veltra.page.latencies")
    return cpu_time / elapsed, samples / elapsed, latencies, memory_kib(pid)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seconds", type=float, default=10.0,
                        help="length of each measurement (default 10)")
    args = parser.parse_args()
    os.environ["ROS_LOCALHOST_ONLY"] = "1"
    log_dir = tempfile.mkdtemp(prefix="veltra-web-bench-")
    stack = ws.Stack(log_dir)
    browser = None
    try:
        browser = ws.Browser(log_dir)
        pid = stack.processes["arm_web"].popen.pid
        idle = memory_kib(pid)
        print("arm_web with no page: RSS %d KiB" % idle["VmRSS"])
        browser.open(stack.url)
        ws.wait_for(lambda: browser.run("return window.veltra && window.veltra.page.sampleSeq > 50"),
                    30, "the page receiving joint_states")
        for pages in (1, 5):
            while browser.run("return window.veltra.page.status.pages") < pages:
                handle = browser.new_tab()
                browser.switch_to(handle)
                browser.open(stack.url)
                ws.wait_for(lambda: browser.run("return window.veltra.page.connected"), 30,
                            "another page")
            cpu, rate, latencies, memory = measure(browser, pid, args.seconds)
            stamp = [entry["stamp"] for entry in latencies]
            server = [entry["server"] for entry in latencies]
            print("%d page(s) open, joint_states at %.0f Hz on the page, %d samples drawn in %.0f s"
                  % (pages, rate, len(latencies), args.seconds))
            print("  sample stamp -> drawn:     median %6.2f ms  p99 %6.2f ms"
                  % (percentile(stamp, 0.5), percentile(stamp, 0.99)))
            print("  arm_web receipt -> drawn:  median %6.2f ms  p99 %6.2f ms"
                  % (percentile(server, 0.5), percentile(server, 0.99)))
            print("  arm_web: CPU %.1f %% of one core, RSS %d KiB (peak %d KiB)"
                  % (cpu * 100, memory["VmRSS"], memory["VmHWM"]))
        # A page that stops reading: arm_web keeps only the latest state for it.
        stalled = ws.WebSocketClient(stack.port)
        cpu, rate, latencies, memory = measure(browser, pid, args.seconds)
        stalled.close()
        stamp = [entry["stamp"] for entry in latencies]
        print("5 pages and one that never reads, %.0f s: the page receives %.0f Hz, "
              "stamp -> drawn median %.2f ms p99 %.2f ms"
              % (args.seconds, rate, percentile(stamp, 0.5), percentile(stamp, 0.99)))
        print("  arm_web: CPU %.1f %% of one core, RSS %d KiB (peak %d KiB)"
              % (cpu * 100, memory["VmRSS"], memory["VmHWM"]))
    finally:
        if browser:
            browser.close()
        stack.stop_all()
    return 0


if __name__ == "__main__":
    sys.exit(main())
