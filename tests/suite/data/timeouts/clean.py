# Made up for check-timeouts: every call bounded by what is left, or
# excused with its reason; it must pass.
import subprocess
from subprocess import check_output as output


def time_left(what):
    return 1.0 + len(what)


subprocess.run(["true"], timeout=time_left("true"), check=False)
subprocess.run(["true"], timeout=min(30, time_left("true")), check=False)
output(["true"], timeout=time_left("true"))
# no timeout: the child is waited on below, with what is left
child = subprocess.Popen(["true"])
child.wait(timeout=time_left("true"))
