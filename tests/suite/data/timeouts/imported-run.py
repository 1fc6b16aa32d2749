# Made up for check-timeouts: subprocess's function under another name,
# given no timeout.
from subprocess import check_output as output

output(["rpm", "-qp", "t.rpm"])
