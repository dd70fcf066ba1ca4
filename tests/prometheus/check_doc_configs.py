"""The Prometheus configurations that docs/operators.md shows pass promtool,
so that an operator can take them as they stand: the collectors' with
`check config --agent`, the central server's web configuration (TLS and
passwords for the remote-write receiver) with `check web-config`, and its
rule evaluation with `check config`. The files they name are put in place
first (a throw-away certificate, the shipped rules).
Usage: check_doc_configs.py PROMTOOL DOC RULES"""
import os
import re
import subprocess
import sys
import tempfile

promtool, doc, rules = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
blocks = re.findall(r"```yaml\n(.*?)```", open(doc, encoding="utf-8").read(), re.S)
kinds = {
    "collector": [b for b in blocks if "scrape_configs:" in b],
    "web": [b for b in blocks if "basic_auth_users:" in b],
    "central": [b for b in blocks if "rule_files:" in b and "scrape_configs:" not in b],
}
for kind, found in kinds.items():
    if not found:
        sys.exit("no %s configuration in %s" % (kind, doc))
failed = 0
with tempfile.TemporaryDirectory() as tmp:
    cert, key = os.path.join(tmp, "prometheus.crt"), os.path.join(tmp, "prometheus.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=prometheus.callcentre.example"], check=True, capture_output=True)
    for kind, found in kinds.items():
        for i, block in enumerate(found):
            text = block
            if kind == "web":
                text = re.sub(r"(cert_file:\s*)\S+", r"\g<1>" + cert, text)
                text = re.sub(r"(key_file:\s*)\S+", r"\g<1>" + key, text)
                args = ["check", "web-config"]
            elif kind == "central":
                text = re.sub(r"(?m)^(\s*- )\S+tessor-rules\.yml", r"\g<1>" + rules, text)
                args = ["check", "config"]
            else:
                args = ["check", "config", "--agent"]
            path = os.path.join(tmp, "%s-%d.yml" % (kind, i))
            with open(path, "w") as f:
                f.write(text)
            r = subprocess.run([promtool] + args + [path], capture_output=True, text=True)
            if r.returncode != 0:
                print("%s configuration %d of %s:\n%s\n%s%s" % (kind, i + 1, doc, block, r.stdout, r.stderr))
                failed = 1
sys.exit(failed)
