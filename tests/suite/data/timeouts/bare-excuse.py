# Made up for check-timeouts: an excuse that gives no reason.
import subprocess

# no timeout: fine
subprocess.run(["reprotest"], check=False)
