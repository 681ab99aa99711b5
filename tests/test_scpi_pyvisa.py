#!/usr/bin/env python3
"""The SCPI server with a real client: PyVISA on its pure-Python backend
opens TCPIP::127.0.0.1::PORT::SOCKET against the program itself, run on a
generated tone or a file, and what it answers is compared with the log.

usage: test_scpi_pyvisa.py ZENTROLO DATA_DIR [unittest arguments]
Exits 77 (skipped) where PyVISA or its backend is not installed.
"""
import csv
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import wave

try:
    import pyvisa
    import pyvisa_py  # noqa: F401  (the backend '@py' opens)
except ImportError:
    print("PyVISA with its pure-Python backend is not installed: skipped")
    sys.exit(77)

ZENTROLO = DATA = None
# Long enough for any machine, however loaded: a test waits this long only
# when something is wrong.
PATIENCE_S = 120
NAN = 9.91e37
QUES_GATE_WORD, QUES_LOW, QUES_HIGH = 1 << 5, 1 << 11, 1 << 12


class Run:
    """The program in a folder of its own with the shipped files, its SCPI
    server on a port the system picks (said on standard error)."""

    def __init__(self, folder, *args, scpi=True):
        self.folder = folder
        for name in ("config.cfg", "font.dat"):
            shutil.copy(os.path.join(DATA, name), folder)
        command = [ZENTROLO, "--display", "none", *args]
        if scpi:
            command += ["--scpi", "0"]
        self.process = subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.stderr = []
        self.port = None
        said = threading.Event()

        def read_stderr():
            for line in self.process.stderr:
                self.stderr.append(line)
                found = re.search(r"SCPI server on 127\.0\.0\.1:(\d+)", line)
                if found:
                    self.port = int(found.group(1))
                    said.set()
            said.set()

        self.reader = threading.Thread(target=read_stderr, daemon=True)
        self.reader.start()
        if scpi:
            said.wait(PATIENCE_S)
            if self.port is None:
                raise AssertionError("no SCPI server said: " + "".join(self.stderr))

    def resource(self, manager):
        r = manager.open_resource(f"TCPIP::127.0.0.1::{self.port}::SOCKET", read_termination="\n",
                                  write_termination="\n", timeout=PATIENCE_S * 1000)
        return r

    def end(self):
        """SIGTERM (a run without --run-for), or the run's own end; the status."""
        if self.process.poll() is None and not self.ends_by_itself:
            self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(PATIENCE_S)
        self.reader.join(PATIENCE_S)
        self.process.stderr.close()
        return status

    ends_by_itself = False

    def rows(self, name="log.csv"):
        with open(os.path.join(self.folder, name), newline="") as f:
            return list(csv.DictReader(f))


def full_gates(rows):
    return [r for r in rows if r["view"] == "main" and r["gate"] == "full"]


def hz(text):
    return float(text)


def write_tone(path, seconds, tone_hz, rate=44100):
    frames = bytearray()
    for i in range(int(seconds * rate)):
        frames += struct.pack("<h", int(9000 * math.sin(2 * math.pi * tone_hz * i / rate)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="zentrolo-scpi-")
        self.manager = pyvisa.ResourceManager("@py")

    def tearDown(self):
        self.manager.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def errors(self, instrument):
        said = []
        while True:
            error = instrument.query("SYST:ERR?")
            if error.startswith("0,"):
                return said
            said.append(error)


class VirtualClock(Folder):
    """A sweep under the virtual clock runs far ahead of any client: the
    server keeps every full gate from the start, and each answer is a row of
    the log, to the log's six decimals."""

    def start(self, *extra):
        return Run(self.folder, "--input", "sweep:600:1400:40", "--clock", "virtual", "--log", "log.csv", *extra)

    def test_identity_measure_and_the_buffer_equal_the_log(self):
        run = self.start()
        counter = run.resource(self.manager)
        manufacturer, model, serial, version = counter.query("*IDN?").split(",")
        self.assertEqual((manufacturer, model, serial), ("Zentrolo", "AF counter", "0"))
        self.assertRegex(version, r"^\d+\.\d+$")
        measured = hz(counter.query("MEAS:FREQ?"))
        first_five = [hz(x) for x in counter.query("DATA:REM? 5,WAIT").split(",")]
        fetched = hz(counter.query("FETC?"))
        self.assertEqual(counter.query("meas:freq?;:syst:err?").split(";")[1], '0,"No error"')
        counter.close()
        self.assertEqual(run.end(), 128 + signal.SIGTERM)
        gates = [hz(r["hires_hz"]) for r in full_gates(run.rows())]
        self.assertEqual([f"{x:.6f}" for x in first_five], [f"{x:.6f}" for x in gates[:5]])
        for answer in (measured, fetched):
            self.assertIn(f"{answer:.6f}", [f"{x:.6f}" for x in gates])

    def test_gate_time_is_the_nearest_step_and_the_next_reading_uses_it(self):
        run = self.start()
        counter = run.resource(self.manager)
        counter.write("SENS:FREQ:GATE:TIME 0.1")
        self.assertAlmostEqual(hz(counter.query("SENS:FREQ:GATE:TIME?")), 1002 * 119 / 1193181.8, places=12)
        measured = hz(counter.query("MEAS:FREQ?"))
        counter.write("FREQ:GATE:TIME 1 S;*WAI")
        self.assertAlmostEqual(hz(counter.query("FREQ:GATE:TIME?")), 10026 * 119 / 1193181.8, places=12)
        self.assertEqual(self.errors(counter), [])
        counter.close()
        run.end()
        rows = run.rows()
        row = [i for i, r in enumerate(rows) if r["gate"] == "full" and f"{hz(r['hires_hz']):.6f}" == f"{measured:.6f}"]
        self.assertEqual(len(row), 1)
        # Its gate began as the row before it ended: the 10 Hz step's 1002
        # ticks, and the few ticks the counter waits between gates.
        spacing = float(rows[row[0]]["seconds"]) - float(rows[row[0] - 1]["seconds"])
        self.assertAlmostEqual(spacing, 1002 * 119 / 1193181.8, delta=0.001)
        # Step 0 to 3 and back by way of 4: five presses of the space bar,
        # each a gate a key cut short; nothing else pressed a key.
        self.assertEqual(len([r for r in rows if r["gate"] == "key"]), 5)

    def test_limits_and_the_status_bits(self):
        run = self.start("--limits", "900:1100")
        counter = run.resource(self.manager)
        self.assertEqual(counter.query("CALC:LIM:STAT?;LOW?;UPP?"),
                         "1;+9.00000000000000E+02;+1.10000000000000E+03")
        # The sweep goes from 600 Hz up: the first readings are below.
        counter.query("DATA:REM? 1,WAIT")
        self.assertTrue(int(counter.query("STAT:QUES:EVEN?")) & QUES_LOW)
        counter.write("CALC:LIM:LOW 0;UPP 100")
        self.assertEqual(int(counter.query("MEAS:FREQ?;:STAT:QUES:COND?").split(";")[1]), QUES_HIGH)
        counter.write("CALC:LIM:STAT OFF")
        self.assertEqual(counter.query("MEAS:FREQ?;:STAT:QUES:COND?").split(";")[1], "0")
        counter.write("CALC:LIM:STAT ON;UPP 1E10")
        self.assertEqual(self.errors(counter), ['-222,"Data out of range"'])
        counter.close()
        run.end()
        marked = {r["limit"] for r in full_gates(run.rows())}
        self.assertTrue({"low", "high", ""} <= marked)

    def test_garbage_and_a_client_gone_mid_answer_change_no_reading(self):
        run = self.start()
        rude = run.resource(self.manager)
        rude.write("\x01\x02 MEAS:FREQ ? ;;; *IDN?x")
        rude.write("DATA:REM? 1000,WAIT")
        rude.close()
        counter = run.resource(self.manager)
        first = [hz(x) for x in counter.query("DATA:REM? 20,WAIT").split(",")]
        counter.close()
        run.end()
        gates = [hz(r["hires_hz"]) for r in full_gates(run.rows())]
        self.assertEqual([f"{x:.6f}" for x in first], [f"{x:.6f}" for x in gates[:20]])


class PacedFile(Folder):
    """Eight clients polling FETC? as fast as they can during a file played
    in real time: the log is byte for byte that of a run without them, and
    but for the limit column that of a run without the server."""

    def test_eight_clients_leave_the_log_as_it_was(self):
        tone = os.path.join(self.folder, "tone.wav")
        write_tone(tone, 5, 1234.5)
        args = ["--input", "wav:" + tone, "--run-for", "4s", "--log", "log.csv"]
        runs = {}
        for name, scpi in (("plain", False), ("alone", True), ("watched", True)):
            os.mkdir(os.path.join(self.folder, name))
            runs[name] = Run(os.path.join(self.folder, name), *args, scpi=scpi)
            runs[name].ends_by_itself = True
        watched = runs["watched"]
        clients = [watched.resource(self.manager) for _ in range(8)]
        answers = []
        # The paced clock keeps the run to real time: 4 s of it last at
        # least 4 s, so the clients are done well before the server closes.
        done = threading.Event()

        def poll(client):
            while not done.is_set():
                answers.append(hz(client.query("FETC?")))

        threads = [threading.Thread(target=poll, args=(c,)) for c in clients]
        for t in threads:
            t.start()
        done.wait(2.5)
        done.set()
        for t in threads:
            t.join(PATIENCE_S)
        for c in clients:
            c.close()
        for run in runs.values():
            self.assertEqual(run.end(), 0, "".join(run.stderr))

        def log(name):
            with open(os.path.join(self.folder, name, "log.csv"), "rb") as f:
                return f.read()

        self.assertEqual(log("watched"), log("alone"))
        without_limit = [{k: v for k, v in r.items() if k != "limit"} for r in runs["alone"].rows()]
        self.assertEqual(without_limit, runs["plain"].rows())
        gates = {f"{hz(r['hires_hz']):.6f}" for r in full_gates(watched.rows())}
        self.assertGreater(len(answers), 8)
        self.assertTrue({f"{x:.6f}" for x in answers} <= gates)


if __name__ == "__main__":
    ZENTROLO, DATA = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
