"""Stand-in programs for the script tests: small shell scripts put first on PATH in place of the
real tools, each writing down how it was called."""

import os


def install(folder, programs):
    """Writes each of `programs` (name → script text) into `folder`, executable; returns folder."""
    os.makedirs(folder, exist_ok=True)
    for name, text in programs.items():
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
    return folder


def calls(path):
    """The lines a stand-in wrote to `path` (one a call); none when it never ran."""
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []
