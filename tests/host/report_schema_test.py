#!/usr/bin/env python3
"""The scan's report checked against docs/report.schema.json with the jsonschema validator.

Usage: report_schema_test.py P2PDETECT SOURCE_DIR

Each case runs `p2pdetect scan --json` on a machine, validates the report and checks what the
schema cannot say (the counts of the summary against the products, the errors against the failed
questions). Between them the reports carry evidence of every kind. The validator is shown to
refuse reports that break the schema, so that a schema that admits anything fails here too.
"""
import copy
import hashlib
import json
import os
import pwd
import socket
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    # Skipped (CTest reads the status 77), not failed, on a machine with only the build's packages.
    print("skipped: no jsonschema module for python3 (Debian package python3-jsonschema)")
    sys.exit(77)

PROGRAM, SOURCE = sys.argv[1], sys.argv[2]
SCHEMA = json.load(open(os.path.join(SOURCE, "docs", "report.schema.json"), encoding="utf-8"))
WORKSTATION = os.path.join(SOURCE, "examples", "workstation.json")
CATALOG = os.path.join(SOURCE, "data", "products.json")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


jsonschema.Draft202012Validator.check_schema(SCHEMA)
validator = jsonschema.Draft202012Validator(SCHEMA)


def errors_of(report):
    return [f"{'/'.join(map(str, e.absolute_path))}: {e.message}" for e in validator.iter_errors(report)]


def scan(args, expected_status=0):
    run = subprocess.run([PROGRAM, "scan", "--json"] + args, capture_output=True, timeout=120)
    check(run.returncode == expected_status,
          f"scan {args}: exit {run.returncode}, not {expected_status}: {run.stderr!r}")
    return json.loads(run.stdout)


def check_report(name, report, machine):
    found = errors_of(report)
    check(not found, f"{name}: the report does not match the schema: {found[:5]}")
    check(report.get("machine") == machine, f"{name}: machine {report.get('machine')}")
    check(report.get("module_version") == "3.4.13.1", f"{name}: {report.get('module_version')}")
    products = report.get("products", [])
    summary = report.get("summary", {})
    check(summary.get("products") == len(products), f"{name}: summary {summary}")
    check(summary.get("installed") == sum(p["installed"] is True for p in products),
          f"{name}: installed count {summary}")
    check(summary.get("running") == sum(p["running"] is True for p in products),
          f"{name}: running count {summary}")
    failed = [(p["id"], q) for p in products for q, a in p["questions"].items() if a["failed"]]
    listed = [(e["id"], e["question"]) for e in report.get("errors", [])]
    check(failed == listed, f"{name}: errors {listed} are not the failed questions {failed}")
    check(summary.get("failed_questions") == len(failed), f"{name}: failed count {summary}")
    for product in products:
        for question in ("installed", "running", "networks"):
            if question in product["questions"]:
                check(product["questions"][question]["answer"] == product[question],
                      f"{name}: {product['id']} {question}: two answers")
            else:
                check(product[question] is None, f"{name}: {product['id']} {question} not asked")
        # An answer found says what made it.
        for question in ("installed", "running"):
            if product[question] is True:
                check(product["questions"][question]["evidence"],
                      f"{name}: {product['id']} {question}: found without evidence")
    return report


def file_facts(path):
    data = open(path, "rb").read()
    return {"path": path, "sha256": hashlib.sha256(data).hexdigest(), "size": len(data)}


def check_provenance(name, report, machine, database=None):
    """The provenance: the files read as they are on disk (hashed here), the machine, the user."""
    provenance = report.get("provenance", {})
    catalog = provenance.get("catalog", {})
    check(catalog.get("path") and catalog == file_facts(catalog["path"]),
          f"{name}: the catalog {catalog} is not the file's")
    if database is not None:
        check(provenance.get("database") == database,
              f"{name}: database {provenance.get('database')}, not {database}")
    check(provenance.get("machine") == machine,
          f"{name}: machine {provenance.get('machine')}, not {machine}")
    check(provenance.get("user") == {"name": pwd.getpwuid(os.geteuid()).pw_name,
                                     "privileged": os.geteuid() == 0},
          f"{name}: user {provenance.get('user')}")
    check(provenance.get("p2pdetect_version") == "3.4.13.1", f"{name}: {provenance}")
    check(provenance.get("started", "~") <= report.get("time", ""),
          f"{name}: started {provenance.get('started')} after {report.get('time')}")
def evidence_kinds(report):
    return {e["kind"] for p in report["products"] for q in p["questions"].values()
            for e in q["evidence"]}


catalog_size = len(json.load(open(CATALOG, encoding="utf-8"))["products"])
BIN = os.path.realpath(os.path.dirname(PROGRAM))
BUNDLED_DATABASE = os.path.join(BIN, "V2AZED_Detection_Database.dat")

clean = check_report("workstation", scan(["--machine", WORKSTATION]),
                     {"kind": "description", "name": WORKSTATION})
check(len(clean["products"]) == catalog_size, "workstation: not every product")
# The workstation's database is encrypted as the description loads, afresh each time: its
# digest is of those bytes, which no file holds.
check_provenance("workstation", clean, {"kind": "description", "file": WORKSTATION})
database = clean.get("provenance", {}).get("database", {})
check(database.get("path") == "C:\\Program Files\\Host\\V2AZED_Detection_Database.dat" and
      len(database.get("sha256") or "") == 64 and (database.get("size") or 0) > 0,
      f"workstation: database {database}")
# With --database the module reads that file in place of the machine's.
given = check_report("--database", scan(["--machine", WORKSTATION, "--database", BUNDLED_DATABASE]),
                     {"kind": "description", "name": WORKSTATION})
check_provenance("--database", given, {"kind": "description", "file": WORKSTATION},
                 file_facts(BUNDLED_DATABASE))
check(clean["summary"] == {"products": catalog_size, "installed": 4, "running": 4,
                           "failed_questions": 0}, f"workstation: {clean['summary']}")

with tempfile.TemporaryDirectory() as scratch:
    # Every process lookup fails on the workstation: the products found by their registry
    # entries stay found, every question that looks up a process fails.
    description = json.load(open(WORKSTATION, encoding="utf-8"))
    description["faults"] = [{"op": op, "status": -1} for op in (
        "GetProcessIdByEXE", "GetProcessIdListByEXE", "GetExeFullPathFromProcessName",
        "GetProcessListOfNames", "GetProcessPidByEXEAndPath")]
    faulted = os.path.join(scratch, "faulted.json")
    with open(faulted, "w", encoding="utf-8") as out:
        json.dump(description, out)
    broken = check_report("faulted", scan(["--machine", faulted]),
                          {"kind": "description", "name": faulted})
    check(broken["summary"]["failed_questions"] > 0, "faulted: no question failed")
    check(all(e["failed_operations"] for e in broken["errors"]), "faulted: an error without why")
    check(any(p["installed"] is True for p in broken["products"]), "faulted: nothing found")

    # No database beside the core library, and no core library to look beside.
    for name, description, database in (
            ("no database", {"core_library": "C:\\Host\\TALVOCore.dll"},
             {"path": "C:\\Host\\V2AZED_Detection_Database.dat", "sha256": None, "size": None}),
            ("no core library", {}, {"path": None, "sha256": None, "size": None})):
        path = os.path.join(scratch, name.replace(" ", "_") + ".json")
        with open(path, "w", encoding="utf-8") as out:
            json.dump(description, out)
        check_provenance(name, check_report(name, scan(["--machine", path]),
                                            {"kind": "description", "name": path}),
                         {"kind": "description", "file": path}, database)

    # A Wine prefix with an empty registry, read from outside: its kind and folder.
    prefix = os.path.join(scratch, "prefix")
    os.makedirs(os.path.join(prefix, "drive_c"))
    for name, root in (("system.reg", "Machine"), ("user.reg", "User\\\\S-1-5-21-0-0-0-1000")):
        with open(os.path.join(prefix, name), "w", encoding="utf-8") as out:
            out.write(f"WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\{root}\n\n"
                      "#arch=win64\n\n")
    wine = check_report("prefix", scan(["--windows-root", prefix]),
                        {"kind": "windows-root", "name": prefix})
    check_provenance("prefix", wine,
                     {"kind": "windows-root", "path": prefix, "installation": "wine-prefix"},
                     file_facts(BUNDLED_DATABASE))
    # A renamed executable that carries BitComet's records, run twice, and processes enough of
    # one name that the running check by command line finds more than the evidence holds.
    database = ("<Database><Product Product_ID=\"8030\">"
                "<Signature Offset=\"0\" Data_Size=\"2\"><Data Data=\"4D5A\"></Data></Signature>"
                "<Signature Offset=\"128\" Data_Size=\"4\"><Data Data=\"50450000\"></Data></Signature>"
                "<Signature Offset=\"4096\" Data_Size=\"8\"><Data Data=\"0102030405060708\"></Data>"
                "</Signature></Product></Database>")
    carriers = {
        "core_library": "C:\\Host\\TALVOCore.dll",
        "detection_database": {"key": "00112233445566778899aabbccddeeff0011223344556677",
                               "text": database},
        "processes": [{"pid": 40, "path": "C:\\Temp\\tool.exe"},
                      {"pid": 41, "path": "C:\\Temp\\tool.exe"}] +
                     [{"pid": 100 + i, "name": "java.exe", "cmdline": "java -jar frost.jar"}
                      for i in range(40)],
        "files": {"C:\\Temp\\tool.exe": {"bytes": {"0": "4d5a", "128": "50450000",
                                                        "4096": "0102030405060708"}}},
    }
    signed = os.path.join(scratch, "carriers.json")
    with open(signed, "w", encoding="utf-8") as out:
        json.dump(carriers, out)
    carried = check_report("carriers", scan(["--machine", signed]),
                           {"kind": "description", "name": signed})
    by_id = {p["id"]: p for p in carried["products"]}
    check(by_id[8030]["installed"] is True and by_id[8030]["running"] is True,
          f"carriers: BitComet {by_id[8030]}")
    frost = by_id[8170]["questions"]["running"]["evidence"]
    check([e["count"] for e in frost if e["kind"] == "left_out"] == [40 - 32],
          f"carriers: Frost's evidence is not bounded: {frost}")

check("uninstall_entry" in evidence_kinds(clean) and "file" in evidence_kinds(clean) and
      "process" in evidence_kinds(clean), f"workstation: evidence {evidence_kinds(clean)}")
check({"signature", "left_out", "process"} <= evidence_kinds(carried),
      f"carriers: evidence {evidence_kinds(carried)}")

# A process whose image path may not be read: listed as uninspected, and the signature
# detection it may feed fails.
UNINSPECTED = os.path.join(SOURCE, "tests", "data", "machines", "uninspected.json")
uninspected = check_report("uninspected", scan(["--machine", UNINSPECTED]),
                           {"kind": "description", "name": UNINSPECTED})
check(uninspected["uninspected_processes"] ==
      [{"pid": 2210, "name": "svch0st.exe", "reason": "access denied"}],
      f"uninspected: {uninspected['uninspected_processes']}")
check(clean["uninspected_processes"] == [], "workstation: a process not inspected")

live = scan([])
check_report("live", live, {"kind": "live", "name": socket.gethostname()})
machine_id = None
try:
    machine_id = open("/etc/machine-id", encoding="ascii").read().strip() or None
except OSError:
    pass
os_name = live.get("provenance", {}).get("machine", {}).get("os", {}).get("name")
check_provenance("live", live, {"kind": "live", "host_name": socket.gethostname(),
                                "machine_id": machine_id,
                                "os": {"name": os_name, "version": os.uname().release}},
                 file_facts(BUNDLED_DATABASE))
for release in ("/etc/os-release", "/usr/lib/os-release"):
    if os.path.exists(release):
        pretty = [line.split("=", 1)[1].strip().strip('"') for line in open(release, encoding="utf-8")
                  if line.startswith("PRETTY_NAME=")]
        check(os_name == (pretty[0] if pretty else None), f"live: os {os_name}, not {pretty}")
        break

# The validator refuses what breaks the schema.
found = next(i for i, p in enumerate(clean["products"]) if p["installed"] is True)


def broken_copy(change):
    report = copy.deepcopy(clean)
    change(report)
    return report

for what, change in [
    ("no schema version", lambda r: r.pop("schema_version")),
    ("another schema version", lambda r: r.update(schema_version=1)),
    ("no evidence", lambda r: r["products"][0]["questions"]["installed"].pop("evidence")),
    ("evidence of an unknown kind",
     lambda r: r["products"][found]["questions"]["installed"]["evidence"].append({"kind": "rumour"})),
    ("evidence of an answer not found", lambda r: r["products"][0]["questions"]["networks"][
        "evidence"].append({"kind": "left_out", "count": 1})),
    ("a signature without records", lambda r: r["products"][found]["questions"]["installed"][
        "evidence"].append({"kind": "signature", "path": "C:\\x.exe", "records": []})),
    ("a process without its pid", lambda r: r["products"][found]["questions"]["installed"][
        "evidence"].append({"kind": "process", "user": None, "name": "x.exe", "path": None,
                            "command_line": None})),
    ("a time without its zone", lambda r: r.update(time=r["time"][:-1])),
    ("an answer of a failed question", lambda r: r["products"][0]["questions"]["installed"].update(failed=True)),
    ("a status that is not an integer", lambda r: r["products"][0]["questions"]["running"].update(status="0")),
    ("a member the schema does not know", lambda r: r["products"][0].update(version="1.0")),
    ("an unknown kind", lambda r: r["products"][0].update(kind="chat")),
    ("no list of uninspected processes", lambda r: r.pop("uninspected_processes")),
    ("an uninspected process without a reason",
     lambda r: r.update(uninspected_processes=[{"pid": 7, "name": "x"}])),
    ("an uninspected process for an unknown reason",
     lambda r: r.update(uninspected_processes=[{"pid": 7, "name": "x", "reason": "gone"}])),
    ("no provenance", lambda r: r.pop("provenance")),
    ("a digest that is no SHA-256", lambda r: r["provenance"]["catalog"].update(sha256="abc")),
    ("a digest of no file", lambda r: r["provenance"]["database"].update(path=None, sha256="0" * 64)),
    ("a member the machine's kind does not have",
     lambda r: r["provenance"]["machine"].update(host_name="pc42")),
    ("a negative duration", lambda r: r["provenance"].update(duration_seconds=-1)),
]:
    check(errors_of(broken_copy(change)), f"the schema admits a report with {what}")

for failure in failures:
    print(failure)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
