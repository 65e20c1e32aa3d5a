"""The interpreter exits cleanly while a daemon thread is inside a call that
lets other threads run: the thread is stopped where it stands, never
unwound into an abort of the whole process."""

import os
import subprocess
import sys

import pytest

# What the daemon thread calls over and over, on a 512 x 512 image (large
# enough for every function to let other threads run while it reads).
CALLS = {
    "area": "objmeasure.area(image, 1)",
    "moments": "objmeasure.moments(image, 1)",
    "moments on threads": "objmeasure.moments(image, 1, threads=2)",
    "centroid": "objmeasure.centroid(image, 1)",
    "objects": "objmeasure.objects(image, 1)",
    "label": "objmeasure.label(image, 1)",
    "value_moments": "objmeasure.value_moments(image)",
    "regionprops_table": "objmeasure.regionprops_table(image)",
    "read_raw": "objmeasure.read_raw(path, (512, 512))",
    "write_raw": "objmeasure.write_raw(path, image)",
}

PROGRAM = """
import sys, threading
import numpy as np
import objmeasure
image = np.zeros((512, 512), np.uint8)
image[::3, ::2] = 1
path = sys.argv[1]
objmeasure.write_raw(path, image)
started = threading.Event()
def loop():
    while True:
        {call}
        started.set()
threading.Thread(target=loop, daemon=True).start()
started.wait(60)
"""

# The fault showed in 4 of 30 exits of a slower loop, and in every exit of
# this one: 8 exits of each leave it no chance.
EXITS = 8


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_the_interpreter_exits_cleanly_while_a_daemon_thread_measures(call, tmp_path):
    program = PROGRAM.format(call=call)
    runs = [
        subprocess.Popen([sys.executable, "-c", program, str(tmp_path / f"{k}.raw")],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=os.environ)
        for k in range(EXITS)
    ]
    for run in runs:
        out, err = run.communicate(timeout=120)
        assert (run.returncode, out, err) == (0, b"", b"")
