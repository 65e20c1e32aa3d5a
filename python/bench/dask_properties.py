"""objmeasure.dask.regionprops_table and objmeasure.dask.objects with every
property and a 16-bit intensity image, beside the in-memory calls on one
thread, in one process: the coins photograph tiled to 4096 x 4096,
thresholded at 100 and labelled (15 108 labels), in chunks of 1024 and 2048,
persisted, on the synchronous and the threaded scheduler.

Run from a build folder, with Debian's interpreter:
    PYTHONPATH=python /usr/bin/python3 ../../python/bench/dask_properties.py [--repeats N]
Each figure is the best of --repeats runs; every Dask result is checked
against the in-memory one (to the bit, NaN where it is NaN). Prints the times,
the ratios to memory and the load average.
"""

import argparse
import os
import time

import dask.array as da
import numpy as np
import skimage.data
import skimage.measure

import objmeasure
import objmeasure.dask
from objmeasure._conventions import EVERY_PROPERTY


def best(call, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return min(times), result


def check(got, expected):
    assert list(got) == list(expected)
    for key, column in expected.items():
        if column.dtype == object:
            assert list(got[key]) == list(column), key
        else:
            assert np.array_equal(got[key], column, equal_nan=column.dtype.kind == "f"), key


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    repeats = parser.parse_args().repeats
    tile = np.tile(skimage.data.coins(), (14, 11))[:4096, :4096]
    labels = skimage.measure.label(tile > 100).astype(np.int32)
    image = np.where(tile > 100, 255, 0).astype(np.uint8)
    intensity = tile.astype(np.uint16) * 257
    print(f"{labels.shape[0]} x {labels.shape[1]}, {labels.max()} labels")
    print("| call | chunks | scheduler | s | x memory |")
    print("| --- | --- | --- | --- | --- |")
    memory, expected = best(
        lambda: objmeasure.regionprops_table(labels, intensity, EVERY_PROPERTY), repeats)
    print(f"| regionprops_table in memory | | | {memory:.3f} | 1 |")
    for chunks in (1024, 2048):
        blocks = da.from_array(labels, chunks=chunks).persist()
        grey = da.from_array(intensity, chunks=chunks).persist()
        for scheduler in ("sync", "threads"):
            seconds, got = best(lambda: objmeasure.dask.regionprops_table(
                blocks, grey, EVERY_PROPERTY, scheduler=scheduler), repeats)
            check(got, expected)
            print(f"| dask.regionprops_table | {chunks} | {scheduler} | {seconds:.3f} | "
                  f"{seconds / memory:.2f} |")
        four = ("label", "area", "centroid", "bbox")
        seconds, got = best(lambda: objmeasure.dask.regionprops_table(
            blocks, None, four, scheduler="threads"), repeats)
        check(got, objmeasure.regionprops_table(labels, None, four))
        print(f"| dask.regionprops_table, label, area, centroid, bbox | {chunks} | threads | "
              f"{seconds:.3f} | |")
    for connectivity in (1, 2):
        memory, expected = best(lambda: objmeasure.objects(
            image, 255, connectivity, intensity_image=intensity, properties=EVERY_PROPERTY),
            repeats)
        print(f"| objects in memory, connectivity {connectivity} | | | {memory:.3f} | 1 |")
        blocks = da.from_array(image, chunks=1024).persist()
        grey = da.from_array(intensity, chunks=1024).persist()
        seconds, got = best(lambda: objmeasure.dask.objects(
            blocks, 255, connectivity, intensity_image=grey, properties=EVERY_PROPERTY,
            scheduler="threads"), repeats)
        check(got, expected)
        print(f"| dask.objects, connectivity {connectivity} | 1024 | threads | {seconds:.3f} | "
              f"{seconds / memory:.2f} |")
    print("load average", os.getloadavg())


if __name__ == "__main__":
    main()
