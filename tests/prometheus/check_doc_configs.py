"""The collector configurations that docs/operators.md shows pass
`promtool check config --agent`, so that an operator can take them as they
stand. Usage: check_doc_configs.py PROMTOOL DOC"""
import os
import re
import subprocess
import sys
import tempfile

promtool, doc = sys.argv[1], sys.argv[2]
blocks = [b for b in re.findall(r"```yaml\n(.*?)```", open(doc, encoding="utf-8").read(), re.S) if "scrape_configs:" in b]
if not blocks:
    sys.exit("no collector configuration in " + doc)
failed = 0
with tempfile.TemporaryDirectory() as tmp:
    for i, block in enumerate(blocks):
        path = os.path.join(tmp, "collector-%d.yml" % i)
        with open(path, "w") as f:
            f.write(block)
        r = subprocess.run([promtool, "check", "config", "--agent", path], capture_output=True, text=True)
        if r.returncode != 0:
            print("configuration %d of %s:\n%s\n%s%s" % (i + 1, doc, block, r.stdout, r.stderr))
            failed = 1
sys.exit(failed)
