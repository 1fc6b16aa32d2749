# Made up for check-timeouts: a fixed timeout, which may outlast --within.
import subprocess


def time_left(what):
    return 1.0 + len(what)


subprocess.run(["cpack"], timeout=600, check=False)
