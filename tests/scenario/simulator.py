"""Run orvela-terminal, the simulator of the Orvela Smart POS terminal, from scenario tests.

A test starts the simulator on free loopback ports with a fresh self-signed certificate, steers
it through its control API, talks to it over TLS like the driver does, and stops it, also when
the test fails::

    from simulator import start_simulator

    class PaymentTest(unittest.TestCase):
        def test_card_payment(self):
            sim = start_simulator(self, duration_ms=0)      # stopped by a cleanup
            sim.next_operation(outcome="fail", method="qr")
            ...
            entry = sim.requests()[-1]
            self.assertEqual(entry["target"], "/v2/payment?amount=1500&owncheque=false")

``Simulator`` can also be used as a context manager (``with Simulator() as sim: ...``).

The binary is taken from the environment variable ORVELA_TERMINAL, else from
dist/linux-x86_64/orvela-terminal of this repository. The simulator's own log (one line per
request, tokens masked) goes to a file in a temporary directory: ``sim.log_text()``. Set
ORVELA_KEEP_SIMULATOR_FILES=1 to keep that directory after ``stop``.

Control calls that the simulator refuses raise ``ControlError`` with its message. Requests to the
terminal API never raise for an HTTP status; they return a ``Reply``.
"""

import atexit
import http.client
import json
import os
import select
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import urllib.parse

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_BINARY = os.path.join(REPO, "dist", "linux-x86_64", "orvela-terminal")
ADDRESS = "127.0.0.1"

_running = set()


@atexit.register
def _stop_all():
    for sim in list(_running):
        sim.stop()


class SimulatorError(Exception):
    """The simulator could not be started or did not answer."""


class ControlError(SimulatorError):
    """The control API refused a call; ``status`` is the HTTP status, the message its error."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class Reply:
    """One reply of the terminal API.

    ``status``: HTTP status; ``body``: the raw body (bytes); ``json``: the parsed body or None
    when it is not JSON; ``status_code``, ``error_text``, ``data``: the members of a JSON object
    reply (None when absent).
    """

    def __init__(self, status, body, headers):
        self.status = status
        self.body = body
        self.headers = headers
        try:
            self.json = json.loads(body.decode("utf-8"))
        except ValueError:
            self.json = None
        obj = self.json if isinstance(self.json, dict) else {}
        self.status_code = obj.get("statusCode")
        self.error_text = obj.get("errorText")
        self.data = obj.get("data")

    def __repr__(self):
        return "Reply(%d, %r)" % (self.status, self.body[:200])


class Simulator:
    """One orvela-terminal process.

    Keyword arguments set its start options; None keeps the simulator's default:
      approve_after_ms  registrations approved this long after they arrive; "manual" or -1 for
                        approval only through ``approve`` (default here 0: at once)
      duration_ms       how long operations take (default here 0: finished at the first status)
      date_form         "iso", "dotted" or "none": the form of "expirationDate"
      token_lifetime_s  access token lifetime in seconds
      terminal_id       the terminal's identifier
      args              further command-line options, e.g. ["--method", "qr"]
      port              the terminal API's port (default: any free one)

    ``page_url`` is the address of the simulator's page (the terminal's screen).
    """

    def __init__(self, binary=None, *, approve_after_ms=0, duration_ms=0, date_form=None,
                 token_lifetime_s=None, terminal_id=None, args=(), start_timeout=15.0, port=None):
        self.binary = binary or os.environ.get("ORVELA_TERMINAL") or DEFAULT_BINARY
        self.options = []
        if approve_after_ms is not None:
            manual = approve_after_ms == "manual" or approve_after_ms == -1
            self.options += ["--approve-after", "manual" if manual else str(approve_after_ms)]
        if duration_ms is not None:
            self.options += ["--duration", str(duration_ms)]
        if date_form is not None:
            self.options += ["--date-form", date_form]
        if token_lifetime_s is not None:
            self.options += ["--token-lifetime", str(token_lifetime_s)]
        if terminal_id is not None:
            self.options += ["--terminal-id", terminal_id]
        self.options += list(args)
        self.start_timeout = start_timeout
        self.process = None
        self.directory = None
        self.address = ADDRESS
        self.port = port
        self.control_port = None
        self.cert_sha256 = None
        self.public_key_sha256 = None
        self._log_file = None

    # -- life cycle ------------------------------------------------------------------------

    @property
    def cert_path(self):
        """PEM file of the certificate the simulator presents."""
        return os.path.join(self.directory, "terminal.pem")

    @property
    def public_key_path(self):
        """PEM file of the certificate's public key."""
        return os.path.join(self.directory, "terminal.pub.pem")

    @property
    def public_key_grouped(self):
        """The key's SHA-256 as a person compares it: hex digits in groups of four, as the
        simulator's page and the driver's texts show it."""
        key = self.public_key_sha256
        return " ".join(key[i:i + 4] for i in range(0, len(key), 4))

    @property
    def page_url(self):
        return "http://%s:%d/" % (ADDRESS, self.control_port)

    @property
    def log_path(self):
        return os.path.join(self.directory, "terminal.log")

    def start(self):
        """Starts the process on free loopback ports and waits until both APIs answer."""
        if not os.access(self.binary, os.X_OK):
            raise SimulatorError("orvela-terminal not found at %s (build it first)" % self.binary)
        self.directory = tempfile.mkdtemp(prefix="orvela-terminal-")
        command = [self.binary, "--bind", ADDRESS, "--port", str(self.port or 0), "--control-port", "0",
                   "--write-cert", self.cert_path, "--write-public-key", self.public_key_path,
                   "--exit-on-stdin-eof"] + self.options
        self._log_file = open(self.log_path, "wb")
        # The simulator ends when our end of its standard input closes, so it cannot outlive
        # this process even if the test run is killed.
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self._log_file)
        _running.add(self)
        try:
            ready = json.loads(self._read_ready_line())
            self.port = ready["port"]
            self.control_port = ready["controlPort"]
            self.cert_sha256 = ready["certSha256"]
            self.public_key_sha256 = ready["publicKeySha256"]
            self._wait_until_answering()
        except BaseException:
            self.stop()
            raise
        return self

    def _read_ready_line(self):
        deadline = time.monotonic() + self.start_timeout
        line = b""
        fd = self.process.stdout.fileno()
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0:
                raise SimulatorError("orvela-terminal did not start:\n" + self.log_text())
            readable, _, _ = select.select([fd], [], [], left)
            if readable:
                chunk = os.read(fd, 4096)
                if not chunk:
                    self.process.wait(5)
                    raise SimulatorError("orvela-terminal exited with %s:\n%s"
                                         % (self.process.returncode, self.log_text()))
                line += chunk
        return line.decode("utf-8")

    def _wait_until_answering(self):
        deadline = time.monotonic() + self.start_timeout
        while True:
            try:
                self.state()
                with socket.create_connection((ADDRESS, self.port), timeout=2) as raw:
                    with self.ssl_context().wrap_socket(raw, server_hostname=ADDRESS):
                        return
            except (OSError, ssl.SSLError, SimulatorError):
                if time.monotonic() > deadline:
                    raise SimulatorError("orvela-terminal does not answer:\n" + self.log_text())
                time.sleep(0.05)

    def stop(self):
        """Stops the process (politely, then by force) and removes its files. Safe to repeat."""
        _running.discard(self)
        if self.process is not None:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(5)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait(5)
            for stream in (self.process.stdin, self.process.stdout):
                try:
                    stream.close()
                except OSError:
                    pass
            self.process = None
        if self._log_file is not None:
            self._log_file.close()
            self._log_file = None
        if self.directory and not os.environ.get("ORVELA_KEEP_SIMULATOR_FILES"):
            shutil.rmtree(self.directory, ignore_errors=True)
            self.directory = None

    def restart(self):
        """Stops the process and starts a new one on the same terminal port: a terminal that
        was reset or replaced. It has a fresh key (``public_key_sha256``) and forgets
        registrations, operations and the request log."""
        port = self.port
        self.stop()
        self.port = port
        return self.start()

    def is_running(self):
        return self.process is not None and self.process.poll() is None

    def log_text(self):
        """The simulator's own log so far (one line per request, tokens masked)."""
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except (OSError, TypeError):
            return ""

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- control API -----------------------------------------------------------------------

    def control(self, method, path, body=None, timeout=10):
        """One control call; returns the reply object, raises ControlError when refused."""
        connection = http.client.HTTPConnection(ADDRESS, self.control_port, timeout=timeout)
        try:
            payload = None if body is None else json.dumps(body).encode("utf-8")
            headers = {"Content-Type": "application/json"} if payload is not None else {}
            connection.request(method, path, body=payload, headers=headers)
            response = connection.getresponse()
            status, raw = response.status, response.read()
        except OSError as e:
            raise SimulatorError("control API unreachable: %s" % e) from e
        finally:
            connection.close()
        reply = json.loads(raw.decode("utf-8"))
        if not reply.get("ok"):
            raise ControlError(status, reply.get("error", "refused"))
        return reply

    def state(self):
        """Everything at once: ports, settings, registrations, operations, faults, clock."""
        return self.control("GET", "/state")

    def connections(self):
        """How many connections the terminal API has accepted since the start."""
        return self.state()["connections"]

    def reset(self):
        """Back to the state at start: settings, clock, registrations, operations, faults, log."""
        return self.control("POST", "/reset")

    def configure(self, **settings):
        """Changes settings until the next reset, e.g. configure(dateForm="dotted", balance=0).

        Members: approveAfterMs, registrationLimitMs, tokenLifetimeS, dateForm, rotateRefresh,
        terminalId, serialNum, posNum, storeName, city, address, bin, outcome, method, durationMs,
        blocked, balance. Returns the settings now in force.
        """
        return self.control("POST", "/config", settings)["config"]

    def next_operation(self, outcome=None, method=None, duration_ms=None, count=1, **more):
        """Decides how the next `count` operations go (each later call queues behind).

        outcome: "success", "fail" (declined), "cancel" (the customer cancels), "never" (the
        customer never pays: "wait" until settled or reset), "unknown" (until actualized).
        method: "card", "qr" or "handvi" (payments). More members: settle ("success"/"fail",
        what actualize makes of "unknown"), message, subStatus, cheque (members merged into
        "chequeInfo", None removes one), addInfo (replaces "addInfo"; None leaves it out).
        """
        body = dict(more)
        if outcome is not None:
            body["outcome"] = outcome
        if method is not None:
            body["method"] = method
        if duration_ms is not None:
            body["durationMs"] = duration_ms
        body["count"] = count
        return self.control("POST", "/next", body)

    def approve(self, name=None, id=None):
        """Approves waiting registrations (the one with `id`, those of `name`, or all);
        returns how many."""
        return self.control("POST", "/register/approve", _only(name=name, id=id))["approved"]

    def deny(self, name=None, id=None):
        """Declines waiting registrations (the one with `id`, those of `name`, or all);
        returns how many."""
        return self.control("POST", "/register/deny", _only(name=name, id=id))["denied"]

    def registrations(self):
        """{"registrations": [...], "pending": [...]}, tokens masked."""
        return self.control("GET", "/registrations")

    def wait_for_pending(self, name=None, timeout=5.0):
        """Waits until a registration request (of `name`) waits for approval."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pending = self.registrations()["pending"]
            if any(name is None or p["name"] == name for p in pending):
                return pending
            time.sleep(0.02)
        raise SimulatorError("no registration request arrived")

    def issued_tokens(self):
        """Every token the simulator has issued, whole (to prove none leaks anywhere)."""
        return self.control("GET", "/tokens/issued")["tokens"]

    def expire_tokens(self, name=None):
        """Lets access tokens (of `name`, or all) run out now."""
        return self.control("POST", "/tokens/expire", _only(name=name))["expired"]

    def revoke_tokens(self, name=None, refresh=True):
        """Forgets access tokens; with refresh=True the whole registration."""
        return self.control("POST", "/tokens/revoke", _only(name=name, refresh=refresh))["revoked"]

    def block(self, blocked=True):
        """Blocks payments and refunds through the integration (code 106), or unblocks them."""
        return self.control("POST", "/block", {"blocked": blocked})

    def fault(self, kind, count=1, path=None, delay_ms=None, process=None, status=None,
              body=None, size=None, announced=None, process_id=None):
        """Spoils the next `count` replies (to `path`, or any).

        kind: "http500", "empty", "not-json", "array", "drop" (connection closed, no reply),
        "delay" (the real reply after delay_ms), "trickle" (the head at once, then a short body
        one byte every delay_ms), "huge" (a body of `size` bytes, 2 MiB by default, ending with
        the connection, or with its length in the head when `announced`), "raw" (HTTP `status`
        with `body`), "other" (the status record of the operation `process_id`, as if it had
        been asked about). With process=True the request still takes effect and only its reply
        is replaced.
        """
        wanted = _only(kind=kind, count=count, path=path, delayMs=delay_ms, process=process,
                       status=status, body=body, bytes=size, announced=announced,
                       processId=process_id)
        return self.control("POST", "/faults", wanted)["faults"]

    def clear_faults(self):
        return self.control("POST", "/faults/clear")

    def requests(self, since=0):
        """Requests the terminal API received, oldest first, tokens masked. Each has: seq, time,
        remote, method, target (exactly as sent), path, query (raw, None without "?"),
        version, headers ([name, value] pairs in order), auth (token check verdict: "ok",
        "missing", "unknown", "expired", "wrong-terminal" or None), httpStatus, statusCode,
        fault, error, started (the processId of the operation a payment or refund request
        started, also when its reply was then spoiled; None otherwise)."""
        return self.control("GET", "/requests?since=%d" % since)["requests"]

    def clear_requests(self):
        return self.control("POST", "/requests/clear")

    def operations(self, process_ids=None):
        """Operations the terminal knows, oldest first; with `process_ids` only those of them."""
        query = "".join("%sprocessId=%s" % ("&" if i else "?", urllib.parse.quote(p, safe=""))
                        for i, p in enumerate(process_ids or ()))
        if process_ids is not None and not query:
            return []
        return self.control("GET", "/operations" + query)["operations"]

    def settle(self, process_id=None, outcome="success", method=None):
        """Ends an operation in "wait" or "unknown" as the customer or operator would; with
        `method` the customer pays a payment that way."""
        return self.control("POST", "/operations/settle",
                            _only(processId=process_id, outcome=outcome, method=method))["operations"]

    def forget(self, process_id=None):
        """Forgets operations (that one, or all) as a restarted terminal would; registrations
        stay. Returns how many were forgotten."""
        return self.control("POST", "/operations/forget", _only(processId=process_id))["forgotten"]

    def advance(self, ms):
        """Moves the simulator's clock forward: operations progress, tokens age."""
        return self.control("POST", "/clock/advance", {"ms": ms})

    def renew_key(self):
        """A fresh key and certificate, as a terminal that was reset or replaced; the PEM files
        are rewritten. Returns the new hashes, which ``public_key_sha256`` and ``cert_sha256``
        then hold."""
        reply = self.control("POST", "/certificate/renew")
        self.cert_sha256, self.public_key_sha256 = reply["certSha256"], reply["publicKeySha256"]
        return reply

    def freeze_clock(self, frozen=True):
        """Stops (or restarts) real time in the simulator: only advance() moves it then."""
        return self.control("POST", "/clock/freeze", {"frozen": frozen})

    # -- terminal API ----------------------------------------------------------------------

    def ssl_context(self, minimum=ssl.TLSVersion.TLSv1_2, maximum=None):
        """A client context that trusts exactly this simulator's certificate."""
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.load_verify_locations(self.cert_path)
        context.minimum_version = minimum
        if maximum is not None:
            context.maximum_version = maximum
        return context

    def get(self, path, params=None, headers=(), timeout=10):
        """A GET to the terminal API over TLS.

        `params`: pairs (name, value) appended to `path` in order, each value encoded as the
        driver does (UTF-8, unreserved characters kept, everything else %XX); or None to send
        `path` as it stands. `headers`: pairs sent in this order after Host.
        """
        target = path
        if params:
            target += "?" + "&".join("%s=%s" % (n, urllib.parse.quote(str(v), safe="-._~"))
                                     for n, v in params)
        connection = http.client.HTTPSConnection(ADDRESS, self.port, timeout=timeout,
                                                 context=self.ssl_context())
        try:
            connection.putrequest("GET", target, skip_accept_encoding=True)
            for name, value in headers:
                connection.putheader(name, value)
            connection.endheaders()
            response = connection.getresponse()
            return Reply(response.status, response.read(), response.getheaders())
        finally:
            connection.close()

    def register(self, name="Kassa1"):
        """Registers a cash register and returns the reply's data. The call waits until the
        simulator approves: at once by default, else after its delay or an ``approve`` made
        from another thread."""
        reply = self.get("/v2/register", [("name", name)])
        if reply.status != 200 or reply.status_code != 0:
            raise SimulatorError("registration failed: %r" % (reply,))
        return reply.data

    def authorised(self, path, params=None, token=None, terminal_id=None, timeout=10):
        """A GET with the "accesstoken" and (when given) "terminalId" headers, in that order."""
        headers = []
        if token:
            headers.append(("accesstoken", token))
        if terminal_id:
            headers.append(("terminalId", terminal_id))
        return self.get(path, params, headers, timeout)

    def raw_exchange(self, data, tls=True, timeout=5):
        """Sends raw bytes to the terminal port (over TLS unless tls=False) and returns all
        bytes received until the server closes the connection or `timeout` passes."""
        raw = socket.create_connection((ADDRESS, self.port), timeout=timeout)
        stream = self.ssl_context().wrap_socket(raw, server_hostname=ADDRESS) if tls else raw
        received = b""
        try:
            stream.sendall(data)
            while True:
                chunk = stream.recv(65536)
                if not chunk:
                    break
                received += chunk
        except (OSError, ssl.SSLError):
            pass
        finally:
            stream.close()
        return received


def start_simulator(testcase, **kwargs):
    """Starts a Simulator for a unittest.TestCase and stops it in the test's cleanup."""
    sim = Simulator(**kwargs)
    sim.start()
    testcase.addCleanup(sim.stop)
    return sim


def _only(**members):
    """The members that are not None."""
    return {k: v for k, v in members.items() if v is not None}
