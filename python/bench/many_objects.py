"""Millions of objects: an 8192 x 8192 checkerboard with four neighbours,
where every match is an object of its own (33 554 432), through
objmeasure.label (of the bool array image == 1, made once) and
objmeasure.objects on 1 and 8 threads, against
scipy.ndimage.label (its default structure is four neighbours) where scipy
is found, timed side by side in one run, the calls interleaved, medians of
the repeats.

Run from a build folder, with Debian's interpreter:
    PYTHONPATH=python /usr/bin/python3 ../../python/bench/many_objects.py [--repeats N]
One call alone, for its peak memory:
    PYTHONPATH=python /usr/bin/time -v /usr/bin/python3 ../../python/bench/many_objects.py \\
        --once label 1
"""

import argparse
import statistics
import time

import numpy as np

import objmeasure

SIZE = 8192


def checkerboard(size):
    image = np.zeros((size, size), np.uint8)
    image[::2, ::2] = 1
    image[1::2, 1::2] = 1
    return image


def calls(image):
    made = {}
    mask = image == 1
    for threads in (1, 8):
        made[f"objmeasure.label, {threads} thread(s)"] = (
            lambda t=threads: objmeasure.label(mask, connectivity=1, threads=t).max()
        )
        made[f"objmeasure.objects, {threads} thread(s)"] = (
            lambda t=threads: len(objmeasure.objects(image, 1, connectivity=1, threads=t)["label"])
        )
    try:
        import scipy.ndimage

        made["scipy.ndimage.label"] = lambda: scipy.ndimage.label(image)[1]
    except ImportError:
        print("scipy not found: nothing is measured against it")
    return made


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--once", nargs=2, metavar=("CALL", "THREADS"),
                        help="one call alone: label, objects or scipy, on THREADS threads")
    args = parser.parse_args()
    image = checkerboard(SIZE)
    if args.once:
        what, threads = args.once[0], int(args.once[1])
        if what == "scipy":
            import scipy.ndimage

            found = scipy.ndimage.label(image)[1]
        elif what == "label":
            found = objmeasure.label(image == 1, connectivity=1, threads=threads).max()
        else:
            found = len(objmeasure.objects(image, 1, connectivity=1, threads=threads)["label"])
        print(f"{what} on {threads} thread(s): {found} objects")
        return
    made = calls(image)
    times = {name: [] for name in made}
    found = {}
    for _ in range(args.repeats):
        for name, call in made.items():
            start = time.perf_counter()
            found[name] = int(call())
            times[name].append(time.perf_counter() - start)
    base = statistics.median(times["scipy.ndimage.label"]) if "scipy.ndimage.label" in times else None
    for name in made:
        median = statistics.median(times[name])
        ratio = f"  {base / median:5.2f} x scipy" if base else ""
        spread = f"{min(times[name]):.3f}..{max(times[name]):.3f}"
        print(f"{name:36} {median:7.3f} s (runs {spread}){ratio}  {found[name]} objects")


if __name__ == "__main__":
    main()
