"""Test helpers: a real tessaly on a free loopback port in a temporary folder, a SQLite
database file, and small scripted TCP servers for answers the real server never gives."""

import os
import signal
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time

_APP_ID = "{5E1C2B70-3D44-4A9E-8F21-6B0D7C93A415}"


def build_dir():
    return os.environ.get("TESSALY_BUILD_DIR") or os.path.join(
        os.path.dirname(__file__), "..", "..", "build")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _listening(port):
    wanted = ":%04X" % port
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if fields[3] == "0A" and fields[1].endswith(wanted):
                return True
    return False


def _reg_string(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


class Gateway:
    """build/bin/tessaly with a private registry, event log and lock folder; stopped by
    stop() (SIGTERM, then SIGKILL) and, should the test process die, by the kernel's
    parent-death signal."""

    def __init__(self, **settings):
        self.folder = tempfile.TemporaryDirectory(prefix="rowlink-test-")
        self.registry = os.path.join(self.folder.name, "registry.reg")
        self.settings = {"IP.Allow": "127.0.0.1", "DebugLevel": "2"}
        self.settings.update(settings)
        self.process = None
        self.port = 0

    def start(self):
        env = dict(os.environ, TESSALY_REGISTRY=self.registry,
                   TESSALY_EVENTLOG=os.path.join(self.folder.name, "events.jsonl"),
                   TESSALY_LOCK_DIR=self.folder.name,
                   TESSALY_UNIT_DIR=os.path.join(self.folder.name, "units"))
        env.pop("NOTIFY_SOCKET", None)
        for _ in range(5):  # another process may take the port between choice and bind
            self.port = free_port()
            self._write_registry()
            self.process = subprocess.Popen(
                [os.path.join(build_dir(), "bin", "tessaly")], env=env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                preexec_fn=_die_with_parent)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.process.poll() is None:
                if _listening(self.port):
                    return self
                time.sleep(0.02)
            self.stop()
        raise RuntimeError("tessaly did not start listening")

    def set(self, name, value):
        """Changes one setting; the server reads it at its next connection."""
        self.settings[name] = value
        self._write_registry()

    def _write_registry(self):
        lines = ["REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]"]
        settings = dict(self.settings, ListenerPort=str(self.port))
        lines += ["%s=%s" % (_reg_string(k), _reg_string(v)) for k, v in settings.items()]
        lines += ["", "[HKEY_CLASSES_ROOT\\AppID\\%s]" % _APP_ID, '@="Tessaly"', "",
                  "[HKEY_CLASSES_ROOT\\AppID\\Tessaly.EXE]", '"AppID"=%s' % _reg_string(_APP_ID),
                  ""]
        scratch = self.registry + ".new"
        with open(scratch, "w") as f:
            f.write("\n".join(lines))
        os.replace(scratch, self.registry)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


def _die_with_parent():
    try:
        import ctypes
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except OSError:
        pass


class SqliteFile:
    """A SQLite database in a temporary folder, filled by `script`."""

    def __init__(self, script):
        self.folder = tempfile.TemporaryDirectory(prefix="rowlink-db-")
        self.path = os.path.join(self.folder.name, "test.db")
        with sqlite3.connect(self.path) as db:
            db.executescript(script)
        db.close()

    @property
    def connection_string(self):
        return "DRIVER={SQLite3};Database=%s" % self.path


class ScriptedServer:
    """Accepts one connection on a free loopback port, reads the request, then sends
    `answer` and closes, or with answer None stays silent until stopped."""

    def __init__(self, answer):
        self.answer = answer
        self.request = b""
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(10)
        self.port = self._listener.getsockname()[1]
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        try:
            connection, _ = self._listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(10)
            while b"</request>" not in self.request:
                chunk = connection.recv(4096)
                if not chunk:
                    break
                self.request += chunk
            if self.answer is None:
                self._done.wait(10)
            else:
                connection.sendall(self.answer)

    def stop(self):
        self._done.set()
        self._thread.join(10)
        self._listener.close()


class Certificates:
    """A certificate authority in a temporary folder, made with the openssl command, and
    the certificates it issues: `issue(name, dns)` gives (certificate, key) paths."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory(prefix="rowlink-tls-")
        self.ca = self._path("ca.crt")
        self._ca_key = self._path("ca.key")
        self._openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                      "-nodes", "-keyout", self._ca_key, "-out", self.ca, "-days", "2",
                      "-subj", "/CN=Test Authority")

    def _path(self, name):
        return os.path.join(self.folder.name, name)

    @staticmethod
    def _openssl(*arguments):
        subprocess.run(("openssl",) + arguments, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def issue(self, name, dns=(), ip=()):
        certificate, key, request = (self._path(name + end) for end in (".crt", ".key", ".csr"))
        self._openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                      "-keyout", key, "-out", request, "-subj", "/CN=" + name)
        extensions = self._path(name + ".ext")
        names = ["DNS:" + d for d in dns] + ["IP:" + i for i in ip]
        with open(extensions, "w") as f:
            f.write("basicConstraints=CA:FALSE\n")
            if names:
                f.write("subjectAltName=%s\n" % ",".join(names))
        self._openssl("x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", self._ca_key,
                      "-CAcreateserial", "-out", certificate, "-days", "1", "-extfile", extensions)
        os.chmod(key, 0o600)
        return certificate, key
