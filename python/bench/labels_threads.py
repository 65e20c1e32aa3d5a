"""Label tables on threads: one call of objmeasure.regionprops_table
(label, area) on a label image made here, on --threads threads, for its
peak memory under /usr/bin/time -v; and, with --against-one, the medians of
--repeats calls on one thread and on --threads, interleaved.

Images (uint32):
  superpixels  8192 x 8192 cells of 4 x 4 labelled 1.. row by row (4 194 304 labels)
  column       8192 x 8192 zeros, and label 4 194 303 in column 0
  squares      --side x --side square cells of about --labels labels, row by row

Run from a build folder, with Debian's interpreter:
    PYTHONPATH=python /usr/bin/time -v /usr/bin/python3 \\
        ../../python/bench/labels_threads.py superpixels --threads 15
"""

import argparse
import statistics
import time

import numpy as np

import objmeasure


def image(kind, side, labels):
    if kind == "superpixels":
        n = 8192
        r = np.arange(n) // 4
        return (r[:, None] * (n // 4) + r[None, :] + 1).astype(np.uint32)
    if kind == "column":
        a = np.zeros((8192, 8192), np.uint32)
        a[:, 0] = 4194303
        return a
    grid = int(round(np.sqrt(labels)))
    r = (np.arange(side, dtype=np.uint64) * grid // side).astype(np.uint32)
    return r[:, None] * np.uint32(grid) + r[None, :] + np.uint32(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kind", choices=("superpixels", "column", "squares"))
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--side", type=int, default=16384)
    parser.add_argument("--labels", type=int, default=100000)
    parser.add_argument("--against-one", action="store_true")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    a = image(args.kind, args.side, args.labels)
    if not args.against_one:
        start = time.perf_counter()
        table = objmeasure.regionprops_table(a, ("label", "area"), threads=args.threads)
        print(f"{args.kind}: {len(table['label'])} labels on {args.threads} threads, "
              f"{time.perf_counter() - start:.3f} s")
        return
    times = {1: [], args.threads: []}
    for _ in range(args.repeats):
        for threads in times:
            start = time.perf_counter()
            objmeasure.regionprops_table(a, ("label", "area"), threads=threads)
            times[threads].append(time.perf_counter() - start)
    one, many = (statistics.median(times[t]) for t in times)
    print(f"{args.kind} {a.shape[0]} x {a.shape[1]}: one thread {one * 1e3:.1f} ms, "
          f"{args.threads} threads {many * 1e3:.1f} ms ({one / many:.2f} x)")


if __name__ == "__main__":
    main()
