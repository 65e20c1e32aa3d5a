"""The cost of a small call: objmeasure.area of a 16 x 16 uint8 array against
a bare pybind11 call that takes three ints (bare_call.cpp), timed in turn in
the same run. Prints the medians and their ratio; exits 1 when the ratio is
above --most (1.5 unless given).

Run from a build folder of the benchmarks, with Debian's interpreter:
    PYTHONPATH=python /usr/bin/python3 ../../python/bench/small_call.py
"""

import argparse
import os
import statistics
import sys
import time

import numpy as np

import objmeasure

sys.path.insert(0, os.path.dirname(objmeasure.__path__[0]))
import _bare_call  # noqa: E402  (beside the package in the build folder)


def seconds_a_call(function, calls):
    start = time.perf_counter()
    for _ in range(calls):
        function()
    return (time.perf_counter() - start) / calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--most", type=float, default=1.5, help="the highest ratio that passes")
    parser.add_argument("--repeats", type=int, default=41)
    parser.add_argument("--calls", type=int, default=20000)
    args = parser.parse_args()

    rng = np.random.default_rng(1)
    image = rng.integers(1, 255, (16, 16), dtype=np.uint8)
    image[rng.random((16, 16)) < 0.25] = 0
    area = objmeasure.area
    three_ints = _bare_call.three_ints
    measured = lambda: area(image)  # noqa: E731
    bare = lambda: three_ints(1, 2, 3)  # noqa: E731
    measured_times, bare_times = [], []
    for k in range(args.repeats):
        # Each goes first in every other pair.
        pair = (measured, bare) if k % 2 else (bare, measured)
        times = [seconds_a_call(f, args.calls) for f in pair]
        if k % 2:
            times.reverse()
        bare_times.append(times[0])
        measured_times.append(times[1])
    ratio = statistics.median(m / b for m, b in zip(measured_times, bare_times))
    print("16 x 16, ns a call (medians of %d batches of %d calls, taken in turn)" %
          (args.repeats, args.calls))
    print("  objmeasure.area(a)        %7.1f" % (statistics.median(measured_times) * 1e9))
    print("  three_ints(1, 2, 3)       %7.1f" % (statistics.median(bare_times) * 1e9))
    print("  ratio (median of pairs)   %7.2f  (at most %.2f)" % (ratio, args.most))
    return 0 if ratio <= args.most else 1


if __name__ == "__main__":
    sys.exit(main())
