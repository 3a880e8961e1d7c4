#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Holds the tool's includes to its layer table (tools/brevak-pcm/layers.txt).
# It reads the files on disk, not git's index, so it runs on an unpacked
# source tree as well as on a checkout, and on a split in progress. Fails,
# listing each offence as file:line, on:
#   - an include of a tool header from a folder the table does not allow;
#   - a quoted include that names no file of the tool, src/share or include/
#     (a stale flat name, or a reach into the module's internals);
#   - a folder of .h/.cpp files that the table does not list, a cycle in
#     the table, or a folder the table allows that it does not list;
#   - a source file of more than 400 lines;
#   - with --functions, a function of more than 60 lines between its braces.
#   scripts/layer-check.sh [--tool DIR] [--functions BUILD]
#     --tool DIR         check the tool folder DIR (default: $LAYER_CHECK_ROOT,
#                        else tools/brevak-pcm of this tree); src/share and
#                        include/ are always this tree's
#     --functions BUILD  also measure the functions with clang-tidy
#                        ($CLANG_TIDY, else clang-tidy) on BUILD's
#                        compile_commands.json (-DCMAKE_EXPORT_COMPILE_COMMANDS=ON),
#                        which must list exactly the tool's .cpp files
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${LAYER_CHECK_ROOT:-$root/tools/brevak-pcm}
functions=
while (($#)); do
  case "$1" in
    --tool) [[ $# -ge 2 ]] || { echo "layer check: --tool needs a folder" >&2; exit 2; }
            tool=$2; shift 2 ;;
    --functions) [[ $# -ge 2 ]] || { echo "layer check: --functions needs a build folder" >&2; exit 2; }
                 functions=$2; shift 2 ;;
    -h | --help) sed -n '3,22s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "layer check: unknown argument '$1'" \
            "(scripts/layer-check.sh [--tool DIR] [--functions BUILD])" >&2; exit 2 ;;
  esac
done
[[ -f "$tool/layers.txt" ]] || { echo "layer check: no layers.txt in '$tool'" >&2; exit 2; }
if [[ -n "$functions" ]]; then
  [[ -f "$functions/compile_commands.json" ]] \
    || { echo "layer check: no compile_commands.json in '$functions'" >&2; exit 2; }
  export CLANG_TIDY=${CLANG_TIDY:-clang-tidy}
  command -v "$CLANG_TIDY" >/dev/null || { echo "layer check: no $CLANG_TIDY for --functions" >&2; exit 2; }
fi

exec python3 - "$root" "$tool" "$functions" <<'EOF'
import concurrent.futures
import json
import os
import re
import subprocess
import sys

MAX_LINES = 400
MAX_FUNCTION_LINES = 60
root = os.path.realpath(sys.argv[1])
tool = os.path.realpath(sys.argv[2])
build = os.path.realpath(sys.argv[3]) if sys.argv[3] else None
share = os.path.join(root, "src", "share")
public = os.path.join(root, "include")
# Made by configure from cmake/brevak_pcm_version.h.in; the public header includes it.
GENERATED = {"brevak_pcm_version.h"}


def shown(path):
    rel = os.path.relpath(path, root)
    return path if rel.startswith("..") else rel


def folder_of(rel):
    return os.path.dirname(rel) or "."


offences = []
table_path = os.path.join(tool, "layers.txt")

# ---- the table: "folder: allowed folders...", lowest first.
allowed, table_line = {}, {}
with open(table_path, encoding="utf-8") as f:
    for number, line in enumerate(f, 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        name, colon, rest = line.partition(":")
        name = name.strip()
        if not colon or not name:
            offences.append(f"{shown(table_path)}:{number}: not 'folder: folders...': {line}")
            continue
        if name in allowed:
            offences.append(f"{shown(table_path)}:{number}: {name} is listed twice "
                            f"(first on line {table_line[name]})")
            continue
        allowed[name] = [d for d in rest.split() if d != name]
        table_line[name] = number

for name, deps in allowed.items():
    for dep in deps:
        if dep not in allowed:
            offences.append(f"{shown(table_path)}:{table_line[name]}: {name} may include {dep}, "
                            f"which the table does not list")

# A cycle makes "lowest first" meaningless. Each set of folders caught in
# one is reported once, with its shortest cycle through the folder the
# table lists first, the likeliest wrong line.
order = {name: i for i, name in enumerate(allowed)}
edges = {name: [d for d in deps if d in allowed] for name, deps in allowed.items()}
index, low, on_stack, stack, components = {}, {}, set(), [], []


def connect(name):
    index[name] = low[name] = len(index)
    stack.append(name)
    on_stack.add(name)
    for dep in edges[name]:
        if dep not in index:
            connect(dep)
            low[name] = min(low[name], low[dep])
        elif dep in on_stack:
            low[name] = min(low[name], index[dep])
    if low[name] == index[name]:
        component = []
        while True:
            member = stack.pop()
            on_stack.discard(member)
            component.append(member)
            if member == name:
                break
        if len(component) > 1:
            components.append(sorted(component, key=order.get))


for name in allowed:
    if name not in index:
        connect(name)
for component in sorted(components, key=lambda c: order[c[0]]):
    start, members = component[0], set(component)
    came_from, queue = {start: None}, [start]
    while queue:
        name = queue.pop(0)
        if start in edges[name]:
            path = [name]
            while came_from[path[-1]] is not None:
                path.append(came_from[path[-1]])
            cycle = list(reversed(path)) + [start]
            break
        for dep in edges[name]:
            if dep in members and dep not in came_from:
                came_from[dep] = name
                queue.append(dep)
    caught = f" (folders caught in cycles: {' '.join(component)})" \
        if len(component) > len(cycle) - 1 else ""
    offences.append(f"{shown(table_path)}:{table_line[start]}: cycle in the table: "
                    + " -> ".join(cycle) + caught)

# ---- the sources.
sources = []
for directory, dirs, files in os.walk(tool):
    dirs[:] = sorted(d for d in dirs if not d.startswith("."))
    for name in sorted(files):
        if name.endswith((".h", ".cpp")):
            sources.append(os.path.relpath(os.path.join(directory, name), tool))

unlisted = {}
for rel in sources:
    if folder_of(rel) not in allowed:
        unlisted.setdefault(folder_of(rel), []).append(rel)
for folder, files in sorted(unlisted.items()):
    offences.append(f"{shown(os.path.join(tool, folder))}: folder {folder} is not in layers.txt "
                    f"({len(files)} file{'s' if len(files) != 1 else ''})")


def inside(base, path):
    return os.path.commonpath([base, path]) == base


def resolve(name):
    """(where, folder): where is 'tool', 'shared' or None; folder for a tool file."""
    for base in (tool, share, public):
        candidate = os.path.normpath(os.path.join(base, name))
        # A name that climbs out of its root ("../../src/...") counts as unresolved.
        if inside(base, candidate) and os.path.isfile(candidate):
            if base == tool:
                return "tool", folder_of(os.path.relpath(candidate, tool))
            return "shared", None
    if name in GENERATED:
        return "shared", None
    return None, None


INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]*)[">]')
for rel in sources:
    path = os.path.join(tool, rel)
    folder = folder_of(rel)
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    if len(lines) > MAX_LINES:
        offences.append(f"{shown(path)}:{MAX_LINES + 1}: {len(lines)} lines, more than {MAX_LINES}")
    for number, line in enumerate(lines, 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        quote, name = match.groups()
        spelled = f'"{name}"' if quote == '"' else f"<{name}>"
        where, target = resolve(name)
        if where is None:
            # Angle brackets name the system's and the packages' headers.
            if quote == '"':
                internal = os.path.join(root, "src", name)
                why = (f" (src/{name} is the module's own)" if os.path.isfile(internal)
                       and inside(os.path.join(root, "src"), os.path.normpath(internal)) else "")
                offences.append(f"{shown(path)}:{number}: #include {spelled}: resolves to no file of "
                                f"the tool, src/share or include/{why}")
            continue
        if where == "tool" and target != folder and folder in allowed \
                and target not in allowed[folder]:
            offences.append(f"{shown(path)}:{number}: #include {spelled}: {folder} may not "
                            f"include {target}")


def measure_functions():
    """Offences for the functions too long, from clang-tidy's readability-function-size."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    listed = set()
    for entry in entries:
        path = os.path.realpath(os.path.join(entry.get("directory", ""), entry["file"]))
        if inside(tool, path):
            listed.add(path)
    on_disk = {os.path.join(tool, rel) for rel in sources if rel.endswith(".cpp")}
    # A database older than a rename measures the wrong files: rather no
    # answer. The stubs stand in for FFmpeg's libraries in a build without
    # them, so a build with them leaves them out (and cannot measure them).
    stubs = {path for path in on_disk - listed if path.endswith("_stub.cpp")}
    stale = sorted(listed - on_disk) + sorted(on_disk - listed - stubs)
    if stale:
        print(f"layer check: {shown(build)}/compile_commands.json does not list the tool's .cpp "
              f"files as they are (configure again):", file=sys.stderr)
        for path in stale:
            print(f"  {shown(path)} {'is gone' if path in listed else 'is not listed'}", file=sys.stderr)
        sys.exit(2)
    # clang-tidy counts from the line of the opening brace to that of the
    # closing one: 61 is 60 lines between them.
    config = ("{CheckOptions: [{key: readability-function-size.LineThreshold, value: "
              f"{MAX_FUNCTION_LINES + 1}}}]}}")
    command = [os.environ["CLANG_TIDY"], "-p", build, "--quiet", "--checks=-*,readability-function-size",
               f"--config={config}", f"--header-filter=^{re.escape(tool + os.sep)}"]

    def tidy(path):
        return subprocess.run(command + [path], capture_output=True, text=True)

    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        runs = list(pool.map(tidy, sorted(listed)))
    warning = re.compile(r"^(.+?):(\d+):\d+: warning: function '(.*)' exceeds recommended size")
    note = re.compile(r"^(.+?):(\d+):\d+: note: (\d+) lines including whitespace and comments")
    names, lengths, errors = {}, {}, []
    for run in runs:
        for line in run.stdout.splitlines():
            if ": error: " in line:
                errors.append(line)
            elif match := warning.match(line):
                names[(match[1], int(match[2]))] = match[3]
            elif match := note.match(line):
                lengths[(match[1], int(match[2]))] = int(match[3]) - 1
        if run.returncode != 0 and not run.stdout:
            errors.append(run.stderr.strip())
    if errors:
        # A file clang cannot parse is a file nobody measured.
        print("layer check: clang-tidy could not read every file:", file=sys.stderr)
        for line in errors:
            print(f"  {line}", file=sys.stderr)
        sys.exit(2)
    found = []
    # clang-tidy reports a header's function for every file that includes
    # it; keyed by place, it is listed once.
    for (path, line), length in sorted(lengths.items()):
        if length > MAX_FUNCTION_LINES and inside(tool, os.path.realpath(path)):
            name = names.get((path, line), "?")
            found.append(f"{shown(os.path.realpath(path))}:{line}: function {name} has {length} lines, "
                         f"more than {MAX_FUNCTION_LINES}")
    return found, len(listed)


measured = ""
if build:
    found, count = measure_functions()
    offences += found
    measured = f", no function over {MAX_FUNCTION_LINES} lines in {count} translation units"

if offences:
    print(f"layer check: {len(offences)} offence{'s' if len(offences) != 1 else ''} "
          f"in {shown(tool)}:", file=sys.stderr)
    for line in offences:
        print(f"  {line}", file=sys.stderr)
    sys.exit(1)
print(f"layer check: {len(sources)} files in {len(allowed)} layers, every include allowed, "
      f"none over {MAX_LINES} lines{measured}")
EOF
