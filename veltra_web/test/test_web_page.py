"""The page in headless chromium against the whole stack on the simulated servo bus, and
what arm_web does with input no page would send. The tests run in order on one stack and
one browser; the driver's stop and start comes last."""

import json
import math
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import web_support as ws  # noqa: E402

DEG = 180.0 / math.pi


class WebPageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        os.environ["ROS_LOCALHOST_ONLY"] = "1"
        os.environ["ROS_DOMAIN_ID"] = str(ws.claim_test_domain())
        cls.dir = tempfile.mkdtemp(prefix="veltra-web-test-")
        cls.stack = ws.Stack(cls.dir)
        cls.browser = ws.Browser(cls.dir)
        cls.ros2 = os.path.join(ws.install_prefix("ros2cli"), "bin", "ros2")

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        statuses = cls.stack.stop_all()
        # Every program ends cleanly on Ctrl-C, arm_web included after all of the below.
        bad = {name: status for name, status in statuses.items() if status != 0}
        if bad:
            raise AssertionError("exit statuses %s; logs in %s" % (bad, cls.dir))

    # --- helpers ----------------------------------------------------------------------------
    def js(self, script, *args):
        return self.browser.run(script, *args)

    def open_page(self, url=None):
        self.browser.open(url or self.stack.url)
        ws.wait_for(lambda: self.js("return !!(window.veltra && window.veltra.ready)"), 30,
                    "the page to start")

    def samples(self):
        return self.js("return window.veltra.page.sampleSeq")

    def wait_for_samples(self, count=20):
        first = self.samples()
        ws.wait_for(lambda: self.samples() >= first + count, 20, "joint_states on the page")

    def goal_writes_since(self, t0):
        return [(servo, raw) for (t, servo, raw) in self.stack.goal_writes() if t >= t0]

    def bus_time(self):
        # The bus log's times are CLOCK_MONOTONIC seconds, like Python's monotonic clock.
        return time.monotonic()

    def wait_for_goals(self, t0, expected, what):
        """Waits until the last goal written to each servo in `expected` since t0 is that
        servo's expected raw value (within one unit of rounding)."""
        def reached():
            last = {}
            for servo, raw in self.goal_writes_since(t0):
                last[servo] = raw
            return all(servo in last and abs(last[servo] - raw) <= 1
                       for servo, raw in expected.items()) and last
        return ws.wait_for(reached, 20, what)

    def publish_joints(self, q1, q2, q3):
        subprocess.run(
            [self.ros2, "topic", "pub", "--once", "/joint_cmd", "veltra_interfaces/msg/Joints",
             "{q1: %r, q2: %r, q3: %r}" % (q1, q2, q3)],
            check=True, timeout=60, stdout=subprocess.DEVNULL)

    def scene_degrees(self):
        angles = self.js("return window.veltra.sceneAngles()")
        return [angles[name] * DEG for name in ("joint1", "joint2", "joint3", "gripper")]

    def set_slider(self, name, value):
        self.js("const s = document.getElementById('slider_' + arguments[0]);"
                "s.value = arguments[1]; s.dispatchEvent(new Event('input'));", name, value)

    # --- the tests ----------------------------------------------------------------------------
    def test_1_page_loads_without_console_error(self):
        self.browser.console()   # whatever came before the page
        self.open_page()
        self.wait_for_samples()
        status = ws.wait_for(lambda: self.js("return window.veltra.page.status"), 10, "status")
        self.assertTrue(status["driver"])
        self.assertTrue(status["solver"])
        severe = [entry for entry in self.browser.console() if entry["level"] == "SEVERE"]
        self.assertEqual(severe, [])
        # The model is the URDF's: its four joints with their limits.
        joints = self.js("const j = window.veltra.page.model.joints; return Object.keys(j).map("
                         "(k) => [k, j[k].lower, j[k].upper, j[k].axis.toArray()])")
        self.assertEqual(sorted(j[0] for j in joints), ["gripper", "joint1", "joint2", "joint3"])
        for name, lower, upper, axis in joints:
            self.assertAlmostEqual(lower, -150 / DEG, places=6)
            self.assertAlmostEqual(upper, 150 / DEG, places=6)
        self.assertEqual(dict((j[0], j[3]) for j in joints)["joint2"], [0, 1, 0])

    def test_1b_servo_diagnostics_are_shown(self):
        self.open_page()
        # The page shows the latest array, and arm_core publishes its own at 1 Hz: this one
        # goes out ten times a second until the page has shown it.
        publisher = subprocess.Popen(
            [self.ros2, "topic", "pub", "-r", "10", "/diagnostics",
             "diagnostic_msgs/msg/DiagnosticArray",
             "{status: [{level: 0, name: 'servo 1', message: 'OK', values: "
             "[{key: temperature, value: '31'}, {key: voltage, value: '7.4'}]}, "
             "{level: 1, name: 'servo 2', message: 'hot', values: [{key: temperature, "
             "value: '71'}]}]}"],
            stdout=subprocess.DEVNULL)
        try:
            def published_rows():
                rows = self.js(
                    "return Array.from(document.querySelectorAll('#servos tbody tr')).map("
                    "(r) => Array.from(r.cells).map((c) => c.textContent))")
                return rows if rows and rows[0][0] == "servo 1" else None
            rows = ws.wait_for(published_rows, 30, "the servo table")
        finally:
            publisher.terminate()
            publisher.wait(timeout=30)
        self.assertEqual(rows, [["servo 1", "OK", "OK", "temperature: 31, voltage: 7.4"],
                                ["servo 2", "WARN", "hot", "temperature: 71"]])
        ws.wait_for(lambda: self.js("return window.veltra.page.status.diagnostics"), 10,
                    "diagnostics shown present")

    def test_2_model_follows_joint_states(self):
        self.open_page()
        for target in ((30.0, -40.0, 50.0), (-60.0, 20.0, -15.0)):
            self.publish_joints(*target)
            ws.wait_for(lambda: all(abs(a - b) < 0.6 for a, b in
                                    zip(self.scene_degrees()[:3], target)),
                        20, "the model at %s" % (target,))
        # Every frame drawn showed the newest sample that had arrived, to the last bit.
        frames = self.js("return window.veltra.page.frames")
        self.assertGreater(len(frames), 20)
        names = ("joint1", "joint2", "joint3", "gripper")
        for frame in frames:
            for i, name in enumerate(names):
                self.assertAlmostEqual(frame["scene"][name], frame["sample"][i], places=6)
        # And samples came at the driver's pace, each drawn (the page drew while the arm
        # moved, not just at the end).
        seqs = [frame["seq"] for frame in frames]
        self.assertEqual(seqs, sorted(seqs))

    def test_3_typed_target_and_move_drive_the_bus(self):
        self.open_page()
        self.wait_for_samples()
        # A click on the table picks a point there and asks for its solution.
        self.browser.click("#scene")
        picked = ws.wait_for(lambda: self.js("return window.veltra.page.ik"), 20,
                             "the picked point's solution")
        fields = [float(self.js("return document.getElementById(arguments[0]).value", f))
                  for f in ("tx", "ty", "tz")]
        self.assertEqual(fields[2], 0.0)
        self.assertNotEqual(fields[:2], [6.0, 9.0])
        for got, typed in zip((picked["x"], picked["y"], picked["z"]), fields):
            self.assertAlmostEqual(got, typed, places=4)
        self.js("window.veltra.page.ik = null")
        for field, value in (("#tx", "6"), ("#ty", "9"), ("#tz", "0")):
            self.browser.type_into(field, value)
        t0 = self.bus_time()
        self.browser.click("#move")
        ik = ws.wait_for(lambda: self.js("return window.veltra.page.ik"), 20, "the solution")
        self.assertEqual(ik["sol"], 1)
        self.assertEqual((ik["x"], ik["y"], ik["z"]), (6, 9, 0))
        self.assertTrue(self.js("return window.veltra.ghostVisible()"))
        ghost = self.js("return window.veltra.ghostAngles()")
        for name, q in zip(("joint1", "joint2", "joint3"), ik["q"]):
            self.assertAlmostEqual(ghost[name], q, places=5)
        expected = {servo: ws.raw_goal(q * DEG) for servo, q in zip((1, 2, 3), ik["q"])}
        self.wait_for_goals(t0, expected, "the IK goals on the bus")
        ws.wait_for(lambda: all(abs(a - q * DEG) < 0.6 for a, q in
                                zip(self.scene_degrees()[:3], ik["q"])),
                    20, "the model at the goal")

    def test_4_sliders_and_hold(self):
        self.open_page()
        self.wait_for_samples()
        t0 = self.bus_time()
        self.set_slider("joint1", 40)
        self.wait_for_goals(t0, {1: ws.raw_goal(40)}, "joint 1's slider on the bus")
        t0 = self.bus_time()
        self.set_slider("gripper", -25)
        self.wait_for_goals(t0, {4: ws.raw_goal(-25)}, "the gripper's slider on the bus")
        ws.wait_for(lambda: abs(self.scene_degrees()[3] + 25) < 0.6, 20, "the gripper moved")
        # Hold: the present angles, read back, become the goals.
        present = [d for d in self.scene_degrees()]
        t0 = self.bus_time()
        self.browser.click("#hold")
        expected = {servo: ws.raw_goal(present[servo - 1]) for servo in (1, 2, 3, 4)}
        self.wait_for_goals(t0, expected, "Hold's goals on the bus")
        acks = self.js("return window.veltra.page.replies.filter((r) => r.type === 'ack')")
        self.assertIn("published", [a["outcome"] for a in acks])

    def test_5_foreign_origin_and_missing_token_are_refused(self):
        self.open_page()
        port = self.stack.port
        for origin, expected in (("http://evil.example", 403), ("", 403),
                                 ("http://127.0.0.1:%d" % port, 101)):
            client = ws.WebSocketClient(port, origin=origin)
            self.assertEqual(client.status, expected, origin)
            client.close()
        rebinding = ws.WebSocketClient(port, host="evil.example:%d" % port)
        self.assertEqual(rebinding.status, 403)
        rebinding.close()
        # Only the page's own files are served, whatever the path asks for.
        for path, expected in (("/", 200), ("/veltra_arm.urdf", 200), ("/nothing", 404),
                               ("/../../../etc/passwd", 404), ("/%2e%2e/etc/passwd", 404)):
            self.assertEqual(ws.http_status(port, "GET", path), expected, path)
        self.assertEqual(ws.http_status(port, "POST", "/"), 405)
        # A bounded number of pages; a closed one frees its place.
        clients = []
        while len(clients) < 40:
            client = ws.WebSocketClient(port)
            clients.append(client)
            if client.status != 101:
                break
        self.assertEqual(clients[-1].status, 503)
        # Sixteen in all: this test's page and fifteen more.
        self.assertEqual(len(clients) - 1, 15)
        ws.wait_for(lambda: self.js("return window.veltra.page.status.pages") == 16, 10,
                    "sixteen pages counted")
        for client in clients:
            client.close()
        ws.wait_for(lambda: self.js("return window.veltra.page.status.pages") == 1, 10,
                    "the closed pages to be counted out")
        again = ws.WebSocketClient(port)
        self.assertEqual(again.status, 101)
        again.close()

        # The same server with a token: what a non-loopback address gets.
        guarded = ws.Process("arm_web_token", [ws.executable("veltra_web", "arm_web"),
                                               "--ros-args", "-r", "__node:=arm_web_token",
                                               "-p", "port:=0", "-p", "require_token:=true"],
                             self.dir)
        try:
            line = ws.wait_for(lambda: ws.Stack._url_line(guarded), 30, "the guarded address")
            url = line.split(" at ", 1)[1].strip()
            self.assertRegex(url, r"^http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{32}$")
            gport = int(url.split(":")[2].split("/")[0])
            token = url.split("token=")[1]
            for path, expected in (("/ws", 403), ("/ws?token=" + "0" * 32, 403),
                                   ("/ws?token=" + token, 101)):
                client = ws.WebSocketClient(gport, path=path)
                self.assertEqual(client.status, expected, path)
                client.close()
            # The page opened without the token stays unconnected and says so...
            self.open_page("http://127.0.0.1:%d/" % gport)
            ws.wait_for(lambda: self.js("return document.getElementById('link').textContent")
                        == "disconnected", 10, "the page to show it is not connected")
            self.assertFalse(self.js("return window.veltra.page.connected"))
            # ...and with the printed address it connects.
            self.open_page(url)
            ws.wait_for(lambda: self.js("return window.veltra.page.connected"), 20,
                        "the page with the token to connect")
        finally:
            self.assertEqual(guarded.stop(), 0)

    def test_6_bad_input_gets_errors_and_publishes_nothing(self):
        self.open_page()
        self.wait_for_samples()
        port = self.stack.port
        # A page that stopped reading: it must not hold up the others.
        stalled = ws.WebSocketClient(port)
        client = ws.WebSocketClient(port)
        self.assertEqual(client.status, 101)
        # The earlier tests waited for their commands on the bus; nothing is in flight.
        t0 = self.bus_time()
        bad = [
            "{",
            "not json at all",
            '{"type":"joints","q1":NaN,"q2":0,"q3":0}',
            '{"type":"joints","q1":null,"q2":0,"q3":0}',
            '{"type":"joints","q1":151,"q2":0,"q3":0}',
            '{"type":"joints","q1":0,"q2":-1e9,"q3":0}',
            '{"type":"gripper","gripper":"open"}',
            '{"type":"ik","x":1e300,"y":0,"z":0}',
            '{"type":"joints","q1":0,"q2":0,"q3":0,"speed":9}',
            '{"type":"launch"}',
            "[]",
            '{"type":"joints","q1":10,"q2":0,"q3":0,"pad":"' + "x" * 6000 + '"}',
        ]
        for text in bad:
            client.send(text)
            reply = client.receive_json({"error", "ack", "ik"})
            self.assertIsNotNone(reply, text[:60])
            self.assertEqual(reply["type"], "error", text[:60])
        client.send(b"\x00\x01", opcode=2)
        self.assertEqual(client.receive_json({"error"})["error"],
                         "binary messages are not accepted")

        # A flood: every message answered, in order, none lost, none published. The replies
        # are read meanwhile, as a page would, or both sides would wait on full buffers.
        replies = []

        def read_replies():
            while len(replies) < 10000:
                reply = client.receive_json({"error", "ack"})
                if reply is None:
                    return
                replies.append(reply)
        reader = threading.Thread(target=read_replies)
        reader.start()
        for i in range(10000):
            client.send('{"type":"joints","q1":%d,"q2":0,"q3":0,"id":%d}' % (200 + i % 50, i))
        reader.join(120)
        self.assertFalse(reader.is_alive(), "replies stopped after %d" % len(replies))
        self.assertEqual([r["type"] for r in replies], ["error"] * 10000)
        self.assertEqual([r["id"] for r in replies], list(range(10000)))
        # The page went on receiving the arm's state throughout.
        self.wait_for_samples()

        # A message far beyond any limit closes that connection, as RFC 6455 provides.
        client.send("x" * 200000)
        self.assertIsNone(client.receive_json({"error", "ack"}))
        self.assertEqual(client.close_code, 1009)
        client.close()
        stalled.close()

        self.assertEqual(self.goal_writes_since(t0), [], "bad input reached the bus")
        self.assertTrue(self.stack.processes["arm_web"].alive())
        # The node still serves: a good command is published and reaches the bus.
        good = ws.WebSocketClient(port)
        good.send('{"type":"joints","q1":-20,"q2":10,"q3":5,"id":1}')
        reply = good.receive_json({"error", "ack"})
        self.assertEqual(reply, {"type": "ack", "id": 1, "outcome": "published"})
        self.wait_for_goals(t0, {1: ws.raw_goal(-20), 2: ws.raw_goal(10), 3: ws.raw_goal(5)},
                            "the good command on the bus")

        # A flood of good commands: each answered, only the newest of each round published,
        # and the arm goes where the last one says.
        t1 = self.bus_time()
        for i in range(1000):
            good.send('{"type":"joints","q1":%d,"q2":10,"q3":5,"id":%d}' % (-30 + i % 20, 100 + i))
        outcomes = {}
        while len(outcomes) < 1000:
            reply = good.receive_json({"error", "ack"})
            self.assertIsNotNone(reply)
            self.assertEqual(reply["type"], "ack", reply)
            outcomes[reply["id"]] = reply["outcome"]
        published = [i for i, outcome in outcomes.items() if outcome == "published"]
        self.assertIn(1099, published)
        self.assertLess(len(published), 1000)
        good.close()
        self.wait_for_goals(t1, {1: ws.raw_goal(-30 + 999 % 20)}, "the last command on the bus")

    def test_7_driver_solver_and_server_come_and_go(self):
        self.open_page()
        self.wait_for_samples()
        banner = "return document.getElementById('banner').textContent"
        self.assertEqual(self.stack.stop("arm_core"), 0)
        ws.wait_for(lambda: "Driver not running" in self.js(banner), 10, "driver shown absent")
        self.assertTrue(self.js("return document.getElementById('slider_joint1').disabled"))
        self.assertTrue(self.js("return document.getElementById('hold').disabled"))
        self.js("window.veltra.send({type: 'hold'})")
        error = ws.wait_for(lambda: self.js("return window.veltra.page.errors.slice(-1)[0]"), 10,
                            "Hold's refusal")
        self.assertIn("no reading from the driver", error["error"])
        # A command while nobody subscribes is refused, not reported as published.
        def refused():
            self.js("window.veltra.send({type: 'gripper', gripper: 10})")
            time.sleep(0.2)
            last = self.js("return window.veltra.page.replies.slice(-1)[0]")
            return last and last["type"] == "error" and \
                last["error"] == "no subscriber on /gripper_cmd: the command reached nobody"
        ws.wait_for(refused, 30, "a gripper command refused while no driver subscribes")
        self.stack.start_driver()
        ws.wait_for(lambda: self.js("return window.veltra.page.status.driver"), 30,
                    "driver shown running again")
        self.wait_for_samples()
        self.assertNotIn("Driver", self.js(banner))

        self.assertEqual(self.stack.stop("reach_solver"), 0)
        ws.wait_for(lambda: "Solver not running" in self.js(banner), 15, "solver shown absent")
        self.assertTrue(self.js("return document.getElementById('solve').disabled"))
        self.js("window.veltra.send({type: 'ik', x: 6, y: 9, z: 0})")
        ws.wait_for(lambda: "solver (invkin) is not running" in
                    self.js("return window.veltra.page.errors.slice(-1)[0].error"), 10,
                    "the solver request's refusal")
        self.stack.start_solver()
        ws.wait_for(lambda: self.js("return window.veltra.page.status.solver"), 30,
                    "solver shown running again")

        # The server itself goes away: the page says so and reconnects by itself.
        port = self.stack.port
        self.assertEqual(self.stack.stop("arm_web"), 0)
        ws.wait_for(lambda: "Connection to arm_web lost" in self.js(banner), 10,
                    "the lost connection shown")
        self.stack.web_args = ["-p", "port:=%d" % port]
        self.stack.start_web()
        ws.wait_for(lambda: self.js("return window.veltra.page.connected"), 30,
                    "the page reconnected")
        self.wait_for_samples()


class LaunchTest(unittest.TestCase):
    """web:=true in the bringup launch file starts arm_web beside the arm."""

    def test_launch_with_web_serves_and_moves_the_arm(self):
        os.environ["ROS_LOCALHOST_ONLY"] = "1"
        os.environ["ROS_DOMAIN_ID"] = str(ws.claim_test_domain())
        # Found at run time: the bringup package runs arm_web, so it cannot be a dependency.
        ws.install_prefix("veltra_bringup")
        log_dir = tempfile.mkdtemp(prefix="veltra-web-launch-")
        bus_log = os.path.join(log_dir, "bus.jsonl")
        ros2 = os.path.join(ws.install_prefix("ros2cli"), "bin", "ros2")
        launch = ws.Process("launch", [ros2, "launch", "veltra_bringup", "arm.launch.xml",
                                       "sim:=true", "web:=true", "web_port:=0",
                                       "bus_log:=" + bus_log], log_dir)
        try:
            def address():
                self.assertTrue(launch.alive(), launch.output())
                for line in launch.output().splitlines():
                    if "] arm_web: the arm's page is at http://127.0.0.1:" in line:
                        return line.split(" at ", 1)[1].strip()
                return None
            url = ws.wait_for(address, 60, "arm_web's address in the launch output")
            port = int(url.split(":")[2].split("/")[0])
            client = ws.WebSocketClient(port)
            self.assertEqual(client.status, 101)
            state = ws.wait_for(lambda: client.receive_json({"state"}), 30, "a reading")
            self.assertEqual(state["name"], ["joint1", "joint2", "joint3", "gripper"])
            # The readings may arrive before arm_core's subscription has matched arm_web's
            # publisher; until it has, arm_web says nobody took the command.
            def published():
                client.send('{"type":"gripper","gripper":30,"id":5}')
                reply = client.receive_json({"ack", "error"})
                if reply.get("type") == "error":
                    self.assertEqual(reply["error"],
                                     "no subscriber on /gripper_cmd: the command reached nobody")
                    time.sleep(0.1)
                    return None
                return reply
            self.assertEqual(ws.wait_for(published, 30, "the gripper command taken"),
                             {"type": "ack", "id": 5, "outcome": "published"})
            client.close()
            ws.wait_for(lambda: (4, ws.raw_goal(30)) in [(i, raw) for _, i, raw in
                                                         ws.goal_writes(bus_log)],
                        20, "the gripper's goal on the bus")
        finally:
            self.assertEqual(launch.stop(timeout=30), 0, launch.output())


if __name__ == "__main__":
    unittest.main(verbosity=2)
