#!/usr/bin/env python3
"""Smoke test of a static router build under qemu-user, in an empty root.

    scripts/router-smoke.py BINARY QEMU [--busybox PATH]
    scripts/router-smoke.py BINARY --native [--busybox PATH]   (a program for
                                              the host's CPU, in the root)
    scripts/router-smoke.py BINARY --host      (the host's own program, no root)

The root directory holds only the program, the emulator (itself static), a
static busybox when one is given, /etc/resolv.conf, /etc/hosts, the test
CA, /dev/null and /dev/urandom: nothing of the build machine's libraries is reachable from the chroot.
The fake sites run on the host's loopback, which the chroot shares.
Checked: -v; --users on a new store; serve with a fresh store: the first
login, a template run against a fake site that answers in GBK (the Chinese
text must arrive decoded), a custom request over HTTPS to a server whose
certificate comes from a test CA given through VENNICK_CA_FILE (and the
error when that file is missing), the log's end marker, and a schedule
entry registered.
Old kernels: every run is traced by the emulator (QEMU_STRACE), and each
system call the program made that Linux 2.6.36 does not have must be one
with a known fallback (listed below); any other fails the test. A native
run has no emulator to trace it: the check is left to the foreign targets,
whose programs come from the same sources.
Needs root (chroot). Prints one line per check and a closing
'N passed, N failed' line.
"""
import http.server
import json
import os
import re
import shutil
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

# System calls added after Linux 2.6.36, by the version that added them.
NEWER_CALLS = {
    "name_to_handle_at": "2.6.39", "open_by_handle_at": "2.6.39", "clock_adjtime": "2.6.39",
    "syncfs": "2.6.39", "sendmmsg": "3.0", "setns": "3.0", "getcpu": "2.6.19",
    "process_vm_readv": "3.2", "process_vm_writev": "3.2", "kcmp": "3.5", "finit_module": "3.8",
    "sched_setattr": "3.14", "sched_getattr": "3.14", "renameat2": "3.15", "seccomp": "3.17",
    "getrandom": "3.17", "memfd_create": "3.17", "bpf": "3.18", "execveat": "3.19",
    "userfaultfd": "4.3", "membarrier": "4.3", "mlock2": "4.4", "copy_file_range": "4.5",
    "preadv2": "4.6", "pwritev2": "4.6", "pkey_mprotect": "4.9", "pkey_alloc": "4.9",
    "pkey_free": "4.9", "statx": "4.11", "io_pgetevents": "4.18", "rseq": "4.18",
    "clock_gettime64": "5.1", "clock_settime64": "5.1", "clock_adjtime64": "5.1",
    "clock_getres_time64": "5.1", "clock_nanosleep_time64": "5.1", "timer_gettime64": "5.1",
    "timer_settime64": "5.1", "timerfd_gettime64": "5.1", "timerfd_settime64": "5.1",
    "utimensat_time64": "5.1", "pselect6_time64": "5.1", "ppoll_time64": "5.1",
    "io_pgetevents_time64": "5.1", "recvmmsg_time64": "5.1", "mq_timedsend_time64": "5.1",
    "mq_timedreceive_time64": "5.1", "semtimedop_time64": "5.1", "rt_sigtimedwait_time64": "5.1",
    "futex_time64": "5.1", "sched_rr_get_interval_time64": "5.1", "pidfd_send_signal": "5.1",
    "io_uring_setup": "5.1", "open_tree": "5.2", "fsopen": "5.2", "pidfd_open": "5.3",
    "clone3": "5.3", "openat2": "5.6", "pidfd_getfd": "5.6", "faccessat2": "5.8",
    "process_madvise": "5.10", "epoll_pwait2": "5.11", "close_range": "5.9",
    "landlock_create_ruleset": "5.13", "memfd_secret": "5.14", "futex_waitv": "5.16",
}
# Calls above whose ENOSYS answer is handled: musl retries the time64 calls
# with their 32-bit forms; vennick reads /dev/urandom when getrandom is
# missing (src/base/rand.cc), and so do mbed TLS and libuuid.
FALLBACKS = {
    "getrandom": "/dev/urandom (vennick, mbed TLS, libuuid)",
    **{n: "musl's 32-bit time call" for n in NEWER_CALLS if n.endswith("time64") or n == "futex_time64"},
    "membarrier": "musl: used only when the kernel has it",
    # musl's stat family on 32-bit targets asks statx first (64-bit times)
    # and uses fstatat64 when the kernel answers ENOSYS (src/stat/fstatat.c).
    "statx": "musl: fstatat64",
}
traced = set()
STRACE_LINE = re.compile(r"^\d+ ([a-z_0-9]+)\(", re.M)


def collect_calls(text):
    traced.update(STRACE_LINE.findall(text))


HERE = os.path.dirname(os.path.abspath(__file__))
END_MARKER = "\nq===END===d"
results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(f"{'ok  ' if ok else 'FAIL'} {name}" + (f": {detail}" if detail and not ok else ""), flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FakeSite(http.server.BaseHTTPRequestHandler):
    """A Discuz-like sign-in site that answers in GBK, and a TLS hello."""

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/qiandao/"):
            page = '<html><head><meta charset="gbk"></head><body><form>' \
                   '<input type="hidden" name="formhash" value="f0a1b2c3"></form>签到</body></html>'
            self.answer(page.encode("gbk"), "text/html; charset=gbk")
        elif self.path.startswith("/plugin.php"):
            ok = "formhash=f0a1b2c3" in self.path
            # Decoded by the page's own declaration, as browsers sniff it.
            text = '<html><head><meta charset="gbk"></head><body>' + \
                   ("今日已签到，明天再来" if ok else "formhash 不对") + "</body></html>"
            self.answer(text.encode("gbk"), "text/html")
        elif self.path.startswith("/hello"):
            self.answer("hello over tls 你好".encode(), "text/plain; charset=utf-8")
        else:
            self.send_error(404)

    def answer(self, body, ctype):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def serve(server):
    t = threading.Thread(target=server.serve_forever, daemon=True)
    t.start()
    return server


def make_ca(d):
    """A test CA and a certificate for localhost signed by it (openssl CLI)."""
    def run(*args):
        subprocess.run(["openssl", *args], cwd=d, check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=vennick test CA")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out", "srv.csr", "-subj", "/CN=localhost")
    with open(os.path.join(d, "ext.cnf"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "srv.pem", "-days", "2", "-extfile", "ext.cnf")


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    global host_mode, native
    host_mode = args[1] == "--host"
    native = args[1] == "--native"
    binary, qemu = os.path.abspath(args[0]), shutil.which(args[1]) or args[1]
    busybox = args[args.index("--busybox") + 1] if "--busybox" in args else None

    work = tempfile.mkdtemp(prefix="vennick-smoke-")
    root = os.path.join(work, "root")
    for d in ("etc/ssl", "bin", "tmp", "store", "dev"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    shutil.copy(binary, os.path.join(root, "vennick"))
    if not host_mode and not native:
        shutil.copy(qemu, os.path.join(root, "qemu"))
    if busybox:
        shutil.copy(busybox, os.path.join(root, "bin/busybox"))
        os.symlink("busybox", os.path.join(root, "bin/sh"))
    with open(os.path.join(root, "etc/resolv.conf"), "w") as f:
        f.write("nameserver 127.0.0.1\n")
    with open(os.path.join(root, "etc/hosts"), "w") as f:
        f.write("127.0.0.1 localhost\n::1 localhost\n")
    os.chmod(os.path.join(root, "tmp"), 0o1777)
    # The two device files every Linux system has: TLS seeds its random
    # generator from /dev/urandom (mbed TLS built against musl does not ask
    # getrandom), and shells write to /dev/null.
    for name, minor in (("null", 3), ("urandom", 9)):
        os.mknod(os.path.join(root, "dev", name), 0o666 | stat.S_IFCHR, os.makedev(1, minor))
        os.chmod(os.path.join(root, "dev", name), 0o666)
    make_ca(work)
    shutil.copy(os.path.join(work, "ca.pem"), os.path.join(root, "etc/ssl/test-ca.pem"))

    prefix = [shutil.which("chroot") or "/usr/sbin/chroot", root, "/qemu", "/vennick"]
    if native:
        prefix.remove("/qemu")
    if host_mode:
        prefix = [binary]
        # The store and the CA file are then the root's, seen from the host.
    base_env = {"PATH": "/bin", "HOME": "/tmp", "TZ": "UTC", "QEMU_STRACE": "1"}

    def run(argv, env=None, timeout=120):
        r = subprocess.run(prefix + argv, env={**base_env, **(env or {})}, capture_output=True,
                           timeout=timeout, text=True, errors="replace")
        collect_calls(r.stderr)
        return r

    want_version = re.search(r"project\(vennick VERSION ([0-9.]+)",
                             open(os.path.join(HERE, "..", "CMakeLists.txt")).read()).group(1)
    t0 = time.monotonic()
    v = run(["-v"])
    check("-v", v.returncode == 0 and want_version in v.stdout, f"rc {v.returncode} {v.stdout!r} {v.stderr!r}")
    print(f"     -v took {time.monotonic() - t0:.2f} s{'' if native else ' under emulation'}: {v.stdout.strip()}")

    store = os.path.join(root, "store") if host_mode else "/store"
    ca_file = os.path.join(root, "etc/ssl/test-ca.pem") if host_mode else "/etc/ssl/test-ca.pem"
    u = run(["--store", store, "--users"])
    check("--users on a new store", u.returncode == 0, f"rc {u.returncode} {u.stdout!r} {u.stderr!r}")

    site = serve(http.server.ThreadingHTTPServer(("127.0.0.1", 0), FakeSite))
    tls = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FakeSite)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(work, "srv.pem"), os.path.join(work, "srv.key"))
    tls.socket = ctx.wrap_socket(tls.socket, server_side=True)
    serve(tls)
    site_url = f"http://127.0.0.1:{site.server_address[1]}"
    tls_url = f"https://localhost:{tls.server_address[1]}/hello"

    port = free_port()
    env = {**base_env, "VENNICK_BASE_HAO4K": site_url, "VENNICK_CA_FILE": ca_file}
    log = open(os.path.join(work, "serve.log"), "w", errors="replace")
    proc = subprocess.Popen(prefix + ["--addr", "127.0.0.1", "--port", str(port), "--store", store],
                            env=env, stdout=log, stderr=subprocess.STDOUT)
    base = f"http://127.0.0.1:{port}"
    token = None

    def call(method, path, body=None, timeout=30):
        data = None if body is None else (body if isinstance(body, str) else json.dumps(body)).encode()
        req = urllib.request.Request(base + path, data=data, method=method)
        req.add_header("Content-Type", "application/json")
        if token:
            req.add_header("x-token", token)
        with urllib.request.urlopen(req, timeout=timeout) as r:
            raw = r.read().decode("utf-8", "replace")
        return raw if path == "/api/user/logs" else json.loads(raw)

    def run_and_read(action, ident, wait=90):
        call("POST", "/api/run", {"action": action, "id": ident})
        deadline = time.monotonic() + wait
        text = ""
        while time.monotonic() < deadline:
            text = call("GET", "/api/user/logs")
            if END_MARKER in text:
                return text
            time.sleep(0.3)
        return text

    try:
        started = False
        for _ in range(600):
            if proc.poll() is not None:
                break
            try:
                call("GET", "/api/available-template", timeout=2)
                started = True
                break
            except OSError:
                time.sleep(0.1)
        check("serve starts", started, open(os.path.join(work, "serve.log")).read()[-2000:])
        if not started:
            return finish(work)

        login = call("POST", "/api/action/login", {"login": "admin", "password": "router-pw-1"})
        token = (login.get("result") or {}).get("token")
        check("first login creates the account", login.get("success") == 0 and bool(token), str(login))
        again = call("POST", "/api/action/login", {"login": "admin", "password": "router-pw-1"})
        check("second login with the same password", again.get("success") == 0, str(again))

        tpl = call("POST", "/api/user/template", {"type": "hao4k", "useName": "a", "useValue": "cookie=1"})
        tid = (tpl.get("result") or {}).get("id")
        text = run_and_read("template", tid)
        check("template run against a GBK site, decoded", "今日已签" in text, repr(text[-600:]))
        check("log ends with the end marker", text.endswith(END_MARKER), repr(text[-200:]))

        cus = call("POST", "/api/user/custom", {"name": "tls", "url": tls_url, "method": "GET", "body": ""})
        cid = (cus.get("result") or {}).get("id")
        text = run_and_read("custom", cid)
        check("custom request over HTTPS with the test CA", "hello over tls 你好" in text, repr(text[-600:]))

        crons = call("POST", "/api/user/crons", [{"hours": 7, "minute": 30, "type": 1}])
        info = call("GET", "/api/system/info")
        count = (info.get("result") or {}).get("cronCount")
        check("schedule entry registered", crons.get("success") == 0 and count == 1, f"{crons} {info}")

        rss, threads = proc_status(proc.pid)
        print(f"     idle: RSS {rss} KiB" + ("" if native else " under emulation (emulator included)")
              + f", {threads} threads")
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()

    # Without the CA file: a clear error at the request, no crash.
    if token:
        env2 = {**env, "VENNICK_CA_FILE": ca_file.replace("test-ca.pem", "missing.pem")}
        proc = subprocess.Popen(prefix + ["--addr", "127.0.0.1", "--port", str(port), "--store", store],
                                env=env2, stdout=log, stderr=subprocess.STDOUT)
        try:
            for _ in range(600):
                try:
                    call("GET", "/api/available-template", timeout=2)
                    break
                except OSError:
                    time.sleep(0.1)
            text = run_and_read("custom", cid)
            check("missing CA file: an error naming it", "missing.pem" in text and proc.poll() is None,
                  repr(text[-400:]))
        finally:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
    return finish(work)


host_mode = False
native = False


def old_kernel_check(work):
    if host_mode or native:
        return
    with open(os.path.join(work, "serve.log"), errors="replace") as f:
        collect_calls(f.read())
    newer = sorted(c for c in traced if c in NEWER_CALLS)
    handled = [c for c in newer if c in FALLBACKS]
    unhandled = [c for c in newer if c not in FALLBACKS]
    print(f"     {len(traced)} distinct system calls traced; newer than 2.6.36: "
          + (", ".join(f"{c} ({NEWER_CALLS[c]}: {FALLBACKS[c]})" for c in handled) or "none"))
    check("no system call newer than Linux 2.6.36 without a fallback", not unhandled and len(traced) > 10,
          ", ".join(f"{c} ({NEWER_CALLS[c]})" for c in unhandled) or f"only {len(traced)} calls traced")


def proc_status(pid):
    """RSS (KiB) and thread count of the process running the program (the
    emulator's, under emulation)."""
    # pid is chroot (or the filter) whose exec became qemu: read the deepest child.
    target = pid
    for _ in range(3):
        try:
            kids = open(f"/proc/{target}/task/{target}/children").read().split()
        except OSError:
            break
        if not kids:
            break
        target = int(kids[0])
    rss = threads = None
    for line in open(f"/proc/{target}/status"):
        if line.startswith("VmRSS:"):
            rss = int(line.split()[1])
        elif line.startswith("Threads:"):
            threads = int(line.split()[1])
    return rss, threads


def finish(work):
    old_kernel_check(work)
    passed = sum(1 for r in results if r)
    failed = len(results) - passed
    if failed == 0:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print(f"     kept {work} (serve.log)")
    print(f"smoke: {passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
