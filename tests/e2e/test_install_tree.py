"""What cmake --install puts under a prefix: the programs, the documentation
and the example files laid out as in the repository (so that their links
work), and the service unit started from that prefix; and the README's
by-hand package lists are those scripts/setup.sh installs."""

import re
import subprocess
from pathlib import Path

from dravink_harness import build_dir

REPO = Path(__file__).resolve().parents[2]


def test_install_puts_programs_docs_examples_and_the_unit_under_the_prefix(tmp_path):
    prefix = tmp_path / "x"
    subprocess.run(["cmake", "--install", str(build_dir()), "--prefix", str(prefix)],
                   check=True, capture_output=True, timeout=120)
    files = {str(p.relative_to(prefix)) for p in prefix.rglob("*") if p.is_file()}
    doc = "share/doc/dravink"
    expected = {f"bin/{p}" for p in ("dravink", "dravink-init", "tokmint", "dravink-check")}
    expected |= {f"{doc}/README.md", "lib/systemd/system/dravink.service"}
    expected |= {f"{doc}/docs/{p.name}" for p in (REPO / "docs").glob("*.md")}
    expected |= {f"{doc}/examples/{p.name}" for p in (REPO / "examples").iterdir()
                 if p.is_file()}
    assert files == expected, (sorted(files - expected), sorted(expected - files))
    assert (prefix / doc / "examples/simulator.py").stat().st_mode & 0o111
    unit = (prefix / "lib/systemd/system/dravink.service").read_text()
    assert f"ExecStart={prefix}/bin/dravink -c /etc/dravink/config -l\n" in unit
    assert f"file://{prefix}/{doc}/docs/install.md" in unit
    assert "/opt/dravink" not in unit and "/usr/share/doc" not in unit
    # The links of the installed documents find their targets.
    for md in (prefix / doc).rglob("*.md"):
        for target in re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", md.read_text()):
            assert (md.parent / target).exists(), (md, target)


def shell_list(text, name):
    m = re.search(name + r"=\(\n(.*?)\n\)", text, re.S)
    return [w for line in m.group(1).splitlines() for w in line.split()]


def test_the_readmes_package_lists_are_setups():
    setup = (REPO / "scripts/setup.sh").read_text()
    readme = (REPO / "README.md").read_text()
    commands = re.findall(r"apt-get install --no-install-recommends ((?:[^\n]*\\\n)*[^\n]*)",
                          readme)
    lists = [c.replace("\\\n", " ").split() for c in commands]
    assert lists == [shell_list(setup, "DEMO_PACKAGES"), shell_list(setup, "TEST_PACKAGES")]
