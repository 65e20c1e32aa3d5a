"""Runs the examples of Markdown documents and checks what they say.

Usage: doc_examples.py [--program-dir DIR] SAMPLE_RAW DOC...

Each ```python block of a document is run in order, in one namespace per
document (a block may use the names of the blocks before it), in a
temporary folder that holds the sample image as 16x16-ballRaw.raw. A line
`expression  # value...` whose comment starts with a Python literal is
checked: the expression must equal the literal. An expression followed by
comment lines that read as its repr (a dict, tuple or list) must print as
they show, whitespace aside. Not run: blocks of signatures (lines with
`->`), and sketches that stand for data with `...`. A block that needs Dask
is skipped, with a message, where Dask is missing.

A plain ``` block of `$ command` lines is run command by command with bash
in the same folder, with DIR (the program's folder) first on PATH; the
lines after a command, up to the next, are what it must print. Such a block
is skipped, with a message, where a tool it runs is missing.
"""

import ast
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import tokenize


def blocks_of(text):
    """The (line number, source) of each ```python block."""
    found = []
    for match in re.finditer(r"^```python\n(.*?)^```$", text, re.M | re.S):
        found.append((text.count("\n", 0, match.start()) + 2, match.group(1)))
    return found


def literal_prefix(comment):
    """The longest start of a comment that is a Python literal, or None."""
    best = None
    ends = [m.start() for m in re.finditer(r"[,:]", comment)] + [len(comment)]
    for end in ends:
        try:
            value = ast.literal_eval(comment[:end].strip())
        except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError):
            continue
        best = (value,)
    return best


def split_comment(line):
    """A line's code and its trailing comment (None if it has none)."""
    try:
        tokens = list(tokenize.generate_tokens(iter([line + "\n"]).__next__))
    except (tokenize.TokenError, SyntaxError):
        return line, None
    for token in tokens:
        if token.type == tokenize.COMMENT:
            return line[: token.start[1]].rstrip(), token.string[1:].strip()
    return line.rstrip(), None


def run_block(doc, first_line, source, namespace):
    """Runs one block statement by statement; returns the number of checks."""
    lines = source.splitlines()
    tree = ast.parse(source)
    checks = 0
    statements = tree.body
    for index, statement in enumerate(statements):
        start, end = statement.lineno, statement.end_lineno
        code = "\n".join(lines[start - 1 : end])
        where = f"{doc}:{first_line + start - 1}"
        if isinstance(statement, ast.Expr):
            try:
                value = eval(compile(ast.Expression(statement.value), where, "eval"), namespace)
            except Exception as error:
                raise AssertionError(f"{where}: {code.strip()} raised {error!r}") from error
            _, comment = split_comment(lines[end - 1])
            expected = literal_prefix(comment) if comment else None
            if expected is not None:
                checks += 1
                if not bool(value == expected[0]):
                    raise AssertionError(f"{where}: {code.strip()} gives {value!r}, the doc {comment}")
            # Comment lines after the expression that show its repr.
            shown = []
            following = end
            next_start = statements[index + 1].lineno if index + 1 < len(statements) else None
            while following < len(lines) and (next_start is None or following + 1 < next_start):
                text = lines[following].strip()
                if not text.startswith("#"):
                    break
                shown.append(text[1:].strip())
                following += 1
            if shown and comment is None and shown[0][:1] in "{([":
                checks += 1
                got = re.sub(r"\s+", "", repr(value))
                want = re.sub(r"\s+", "", "".join(shown))
                if got != want:
                    raise AssertionError(f"{where}: {code.strip()} prints\n{value!r}\nthe doc shows\n"
                                         + "\n".join(shown))
        else:
            try:
                exec(compile(ast.Module([statement], []), where, "exec"), namespace)
            except Exception as error:
                raise AssertionError(f"{where}: {code.strip()} raised {error!r}") from error
    return checks


def console_blocks_of(text):
    """The (line number, [(command, output)]) of each plain block of commands."""
    found = []
    for match in re.finditer(r"^```\n(\$ .*?)^```$", text, re.M | re.S):
        steps = []
        for line in match.group(1).splitlines():
            if line.startswith("$ "):
                steps.append((line[2:], []))
            else:
                steps[-1][1].append(line)
        found.append((text.count("\n", 0, match.start()) + 2, steps))
    return found


def run_console(doc, first_line, steps, environment):
    """Runs one block's commands; returns the number of outputs checked, or
    None when a tool it needs is missing."""
    checks = 0
    for command, shown in steps:
        done = subprocess.run(["bash", "-c", command], capture_output=True, text=True,
                              env=environment)
        if done.returncode == 127 or "No module named" in done.stderr:
            print(f"{doc}:{first_line}: skipped: {command}: {done.stderr.strip()}")
            return None
        if done.returncode != 0:
            raise AssertionError(f"{doc}:{first_line}: {command} exited with {done.returncode}: "
                                 f"{done.stderr.strip()}")
        want = "".join(line + "\n" for line in shown)
        if done.stdout != want:
            raise AssertionError(f"{doc}:{first_line}: {command} printed\n{done.stdout}"
                                 f"the doc shows\n{want}")
        checks += 1 if shown else 0
    return checks


def main():
    arguments = sys.argv[1:]
    program_dir = None
    if arguments[:1] == ["--program-dir"] and len(arguments) >= 2:
        program_dir, arguments = arguments[1], arguments[2:]
    if len(arguments) < 2:
        print("usage: doc_examples.py [--program-dir DIR] SAMPLE_RAW DOC...", file=sys.stderr)
        return 2
    sample, docs = arguments[0], arguments[1:]
    environment = dict(os.environ)
    # The interpreter's preloads (a sanitizer's runtime) are not the tools'.
    environment.pop("LD_PRELOAD", None)
    if program_dir:
        environment["PATH"] = program_dir + os.pathsep + environment.get("PATH", "")
    have_dask = importlib.util.find_spec("dask") is not None
    failures = 0
    for doc in docs:
        with open(doc, encoding="utf-8") as f:
            text = f.read()
        namespace = {"__name__": "__doc_example__"}
        ran = checks = 0
        here = os.getcwd()
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(sample, os.path.join(folder, "16x16-ballRaw.raw"))
            os.chdir(folder)
            try:
                for first_line, source in blocks_of(text):
                    if any(" -> " in line for line in source.splitlines()):
                        continue  # signatures
                    if re.search(r"=\s*\.\.\.", source):
                        continue  # a sketch: `...` stands for data
                    if "dask" in source and not have_dask:
                        print(f"{doc}:{first_line}: skipped: no dask")
                        continue
                    ran += 1
                    try:
                        checks += run_block(doc, first_line, source, namespace)
                    except AssertionError as error:
                        print(error)
                        failures += 1
                for first_line, steps in console_blocks_of(text) if program_dir else []:
                    ran += 1
                    try:
                        checked = run_console(doc, first_line, steps, environment)
                        checks += checked or 0
                    except AssertionError as error:
                        print(error)
                        failures += 1
            finally:
                os.chdir(here)
        if ran == 0:
            print(f"{doc}: no Python example ran")
            failures += 1
        else:
            print(f"{doc}: {ran} examples ran, {checks} results as shown")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
