#!/usr/bin/env python3
"""Saves a PNG of the arm's page as headless chromium shows it, once the page is connected
and drawing the driver's readings; with --target, after the target has been solved, so that
the ghost arm and the target mark are in the picture."""

import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_support as ws  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("url", help="the page's address, as arm_web prints it")
    parser.add_argument("output", help="PNG file to write")
    parser.add_argument("--target", nargs=3, metavar=("X", "Y", "Z"),
                        help="a target point to type in and solve first")
    parser.add_argument("--timeout", type=float, default=30.0,
                        help="seconds to wait for each step (default 30)")
    args = parser.parse_args()
    if not args.url.startswith(("http://127.", "http://localhost", "http://[::1]")):
        print("page_screenshot: %s is not a page on this machine" % args.url, file=sys.stderr)
        return 2
    log_dir = tempfile.mkdtemp(prefix="veltra-page-screenshot-")
    try:
        browser = ws.Browser(log_dir, width=1280, height=760)
    except RuntimeError as error:
        print("page_screenshot: %s" % error, file=sys.stderr)
        shutil.rmtree(log_dir, ignore_errors=True)
        return 1
    try:
        browser.open(args.url)
        ws.wait_for(lambda: browser.run(
            "return !!(window.veltra && window.veltra.ready && window.veltra.page.sampleSeq > 10)"),
            args.timeout, "the page drawing the arm's readings")
        if args.target:
            for field, value in zip(("#tx", "#ty", "#tz"), args.target):
                browser.type_into(field, value)
            browser.click("#solve")
            ws.wait_for(lambda: browser.run("return window.veltra.page.ik"), args.timeout,
                        "the solution of the target")
        # Two frames later the plot and the model show the latest sample.
        seq = browser.run("return window.veltra.page.frames.length")
        ws.wait_for(lambda: browser.run("return window.veltra.page.frames.length") >= seq + 2 or
                    seq >= 600, args.timeout, "the page to draw")
        browser.screenshot(args.output)
    except (AssertionError, RuntimeError, OSError) as error:
        print("page_screenshot: %s" % error, file=sys.stderr)
        return 1
    finally:
        browser.close()
        shutil.rmtree(log_dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
