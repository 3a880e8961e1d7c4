#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The documents against the tree and the tool: every relative link of the
README, doc/ and bench/README.md leads to a file (and a heading, by GitHub's
anchor rules); every option the tool registers, read from its --help, is
named where the manual describes its subcommand, and every option the manual
names exists; the manual renders without a groff warning and names the
tool's version; the README stays a map and keeps its set-up lines.

Run by CTest: test_docs.py --root DIR [--tool PATH --man PATH] [unittest args]
"""
import argparse
import os
import re
import subprocess
import sys
import unicodedata
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from requires import need  # noqa: E402

ROOT = TOOL = MAN = None

README_MAX_BYTES = 12000
# Read by CI and by whoever starts from the README: they stay as written.
SETUP_LINES = ("scripts/install-main.sh && scripts/demo.sh", "scripts/install-deps.sh && scripts/test.sh")


def documents():
    """The Markdown files whose links must hold, relative to the root."""
    docs = ["README.md", "bench/README.md"]
    docs += sorted("doc/" + n for n in os.listdir(os.path.join(ROOT, "doc")) if n.endswith(".md"))
    return docs


def marked_lines(text):
    """(number, line, in_code) of every line; fence lines count as code."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        m = re.match(r"^ {0,3}(`{3,}|~{3,})", line)
        if fence is None and m:
            fence = m.group(1)
            yield number, line, True
        elif fence is not None:
            bare = line.strip()
            if bare.startswith(fence) and not bare.strip(fence[0]):
                fence = None
            yield number, line, True
        else:
            yield number, line, False


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers."""
    return ((n, line) for n, line, code in marked_lines(text) if not code)


def inline_text(markdown):
    """A heading's text as GitHub renders it: links by their text, no code
    marks, emphasis or HTML tags."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", markdown)
    text = re.sub(r"<[^>]+>", "", text)
    text = text.replace("`", "")
    return re.sub(r"(\*+|(?<!\w)_+|_+(?!\w))", "", text)


def slug(heading):
    """GitHub's anchor for a heading's text: lower case, every character but
    letters, digits, marks, '_', '-' and spaces dropped, each space a '-'."""
    out = []
    for ch in inline_text(heading).strip().lower():
        if ch == " ":
            out.append("-")
        elif ch in "-_" or unicodedata.category(ch)[0] in "LNM":
            out.append(ch)
    return "".join(out)


def anchors(text):
    """Every heading's anchor in a Markdown text, repeats numbered as GitHub
    numbers them (x, x-1, x-2)."""
    headings, previous = [], None
    for _, line, code in marked_lines(text):
        if code:
            previous = None
            continue
        atx = re.match(r"^ {0,3}#{1,6}(?:\s+(.*?))?(?:\s+#+)?\s*$", line)
        if atx:
            headings.append(atx.group(1) or "")
        elif previous and previous.strip() and re.match(r"^ {0,3}(=+|-+)\s*$", line) \
                and not re.match(r"^ {0,3}([-*+>]|\d+[.)]|\|)", previous):
            headings.append(previous.strip())
        previous = line
    seen, out = {}, set()
    for h in headings:
        base = slug(h)
        n = seen.get(base, 0)
        seen[base] = n + 1
        out.add(base if n == 0 else f"{base}-{n}")
    return out


def links(text):
    """(line, target) of every inline link, image and reference definition
    outside code."""
    for number, line in prose_lines(text):
        line = re.sub(r"(`+).+?\1", "code", line)
        for m in re.finditer(r"!?\[[^\]]*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)", line):
            yield number, m.group(1)
        m = re.match(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)", line)
        if m:
            yield number, m.group(1)


class LinksTest(unittest.TestCase):
    def test_slugs_follow_githubs_rules(self):
        # Anchors as GitHub gives them to these headings.
        self.assertEqual(slug("8 channels through ffmpeg's DVD muxer"), "8-channels-through-ffmpegs-dvd-muxer")
        self.assertEqual(slug("Checking 20- and 24-bit DVD frames"), "checking-20--and-24-bit-dvd-frames")
        self.assertEqual(slug("The `--units` index, **again**"), "the---units-index-again")
        self.assertEqual(slug("brevak_pcm"), "brevak_pcm")
        self.assertEqual(slug("[Links](x.md) & more"), "links--more")
        self.assertEqual(anchors("# A\n\n```sh\n# not a heading\n```\n## A\nB\n---\n"), {"a", "a-1", "b"})

    def test_every_relative_link_leads_to_a_file_and_a_heading(self):
        broken, checked = [], 0
        for doc in documents():
            with open(os.path.join(ROOT, doc), encoding="utf-8") as f:
                text = f.read()
            for number, target in links(text):
                if re.match(r"^[A-Za-z][A-Za-z0-9+.-]*:", target) or target.startswith("//"):
                    continue  # a URL: not this tree's to check
                checked += 1
                where = f"{doc}:{number}: {target}"
                path, _, anchor = target.partition("#")
                path = urllib.parse.unquote(path)
                full = os.path.normpath(os.path.join(ROOT, os.path.dirname(doc), path)) if path \
                    else os.path.join(ROOT, doc)
                if os.path.relpath(full, ROOT).startswith(".."):
                    broken.append(f"{where}: outside the tree")
                    continue
                if not os.path.exists(full):
                    broken.append(f"{where}: no such file")
                    continue
                if not anchor:
                    continue
                if not full.endswith(".md"):
                    broken.append(f"{where}: an anchor into a file that is not Markdown")
                    continue
                with open(full, encoding="utf-8") as f:
                    if urllib.parse.unquote(anchor) not in anchors(f.read()):
                        broken.append(f"{where}: no heading with that anchor")
        self.assertGreater(checked, 10, "the documents' links were not found")
        self.assertEqual(broken, [])


class ReadmeTest(unittest.TestCase):
    def setUp(self):
        self.path = os.path.join(ROOT, "README.md")

    def test_the_readme_stays_a_map(self):
        size = os.path.getsize(self.path)
        self.assertLessEqual(size, README_MAX_BYTES,
                             f"README.md is {size} bytes: its details belong in doc/, the manual or bench/")

    def test_the_set_up_lines_stand_as_written_and_their_scripts_exist(self):
        with open(self.path, encoding="utf-8") as f:
            code = {line for _, line, in_code in marked_lines(f.read()) if in_code}
        for line in SETUP_LINES:
            with self.subTest(line=line):
                self.assertIn(line, code, "not a line of a code block of README.md")
                for script in line.split(" && "):
                    self.assertTrue(os.access(os.path.join(ROOT, script), os.X_OK), f"{script} is not executable")


def help_options(*command):
    """The option names (-o, --output-dir) of the tool's --help for a
    subcommand, as CLI11 lists them: a line of its Options block that starts
    with two spaces and a dash."""
    r = subprocess.run([TOOL, *command, "--help"], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(command) or 'the tool'} --help: exit status {r.returncode}: {r.stderr}")
    names, block = set(), None
    for line in r.stdout.splitlines():
        if re.match(r"^\S.*:$", line):
            block = line
        elif block == "Options:":
            m = re.match(r"^  (-[^\s]+)", line)
            if m:
                names.update(n for n in m.group(1).split(",") if n.startswith("-"))
    return names


def roff_text(source):
    """Roff source with its dashes, font changes and escapes made plain, so
    that an option reads as on the page."""
    text = source.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")
    return re.sub(r"\\f(\[[^\]]*\]|\(..|.)", "", text)


def sections(source):
    """The manual's sections by their .SH names, in plain text."""
    out, name = {}, None
    for line in source.splitlines():
        m = re.match(r'^\.SH\s+"?(.*?)"?\s*$', line)
        if m:
            name = m.group(1)
            out[name] = ""
        elif name is not None:
            out[name] += roff_text(line) + "\n"
    return out


def names(option, text):
    return re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", text) is not None


class ManPageTest(unittest.TestCase):
    # Where the manual describes each command's options: OPTIONS holds the
    # tool's own and the --help of every subcommand; check takes encode's
    # options, so encode's section describes those.
    WHERE = {
        (): ("OPTIONS",),
        ("encode",): ("OPTIONS", "ENCODE OPTIONS", "BATCHES"),
        ("check",): ("OPTIONS", "CHECK", "ENCODE OPTIONS"),
        ("tone",): ("OPTIONS", "TONE"),
    }

    @classmethod
    def setUpClass(cls):
        with open(MAN, encoding="utf-8") as f:
            cls.source = f.read()
        cls.sections = sections(cls.source)
        cls.options = {command: help_options(*command) for command in cls.WHERE}

    def test_every_option_is_named_where_its_command_is_described(self):
        missing = []
        for command, where in self.WHERE.items():
            options = self.options[command]
            self.assertIn("--help", options, f"no options read from {' '.join(command)} --help")
            absent = [s for s in where if s not in self.sections]
            if absent:
                self.fail(f"the manual has no section {', '.join(absent)}; it has {', '.join(self.sections)}")
            text = "".join(self.sections[s] for s in where)
            for option in sorted(options):
                if not names(option, text):
                    missing.append(f"{' '.join(command) or 'the tool'}: {option} (looked in {', '.join(where)})")
        self.assertEqual(missing, [])

    def test_every_option_the_manual_names_exists(self):
        registered = set().union(*self.options.values())
        named = set(re.findall(r"(?<![\w-])--[A-Za-z][\w-]*", roff_text(self.source)))
        self.assertEqual(sorted(named - registered), [], "options the manual names that no command registers")

    def test_the_manual_renders_without_warnings_and_names_the_version(self):
        need("groff")
        r = subprocess.run(["groff", "-man", "-ww", "-z", MAN], capture_output=True, text=True, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        version = subprocess.run([TOOL, "--version"], capture_output=True, text=True, timeout=60).stdout.split()
        self.assertTrue(version, "the tool printed no version")
        th = next(line for line in self.source.splitlines() if line.startswith(".TH "))
        self.assertIn(version[-1], th, "the configured manual's title line names another version")
        self.assertIsNone(re.search(r"@[A-Z_]+@", self.source), "a placeholder CMake did not fill")


def main():
    global ROOT, TOOL, MAN
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--tool")
    ap.add_argument("--man")
    opts, rest = ap.parse_known_args()
    ROOT, TOOL, MAN = os.path.abspath(opts.root), opts.tool, opts.man
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
