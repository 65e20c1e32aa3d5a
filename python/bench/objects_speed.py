"""Speed of objmeasure.objects against scikit-image's label followed by
regionprops_table (and OpenCV's connectedComponentsWithStats, where cv2 is
found), timed side by side in one run, on one thread, over 4096 x 4096 binary
images: random blobs, noise at 50 % density and scikit-image's camera scaled
up and thresholded; and objmeasure.dask.objects over a 20000 x 20000 array of
blobs in 1000 x 1000 chunks against objmeasure.objects in memory.

Run from a build folder, with Debian's interpreter:
    PYTHONPATH=python /usr/bin/python3 ../../python/bench/objects_speed.py [--skip-dask]
"""

import argparse
import statistics
import time

import numpy as np
import skimage.data
import skimage.measure
import skimage.transform

import objmeasure

PROPERTIES = ("label", "area", "centroid", "bbox")


def median_seconds(function, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def blobs(size, seed):
    """Discs of random radius 1..24 at random, as in bench/objects_bench.cpp."""
    rng = np.random.default_rng(seed)
    image = np.zeros((size, size), np.uint8)
    rows, cols = np.indices((49, 49)) - 24
    for r0, c0, radius in zip(rng.integers(0, size, size * size // 900),
                              rng.integers(0, size, size * size // 900),
                              rng.integers(1, 25, size * size // 900)):
        disc = rows**2 + cols**2 <= radius**2
        top, left = r0 - 24, c0 - 24
        cut = disc[max(0, -top) : 49 - max(0, top + 49 - size), max(0, -left) : 49 - max(0, left + 49 - size)]
        image[max(0, top) : max(0, top) + cut.shape[0], max(0, left) : max(0, left) + cut.shape[1]] |= (
            cut.astype(np.uint8) * 255
        )
    return image


def images():
    rng = np.random.default_rng(50)
    camera = skimage.transform.resize(skimage.data.camera().astype(np.float64), (4096, 4096), order=1)
    return {
        "blobs": blobs(4096, 26),
        "noise 50 %": np.where(rng.random((4096, 4096)) < 0.5, 255, 0).astype(np.uint8),
        "photograph": np.where(camera < camera.mean(), 0, 255).astype(np.uint8),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--skip-dask", action="store_true")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    try:
        import cv2

        cv2.setNumThreads(1)
    except ImportError:
        cv2 = None
        print("cv2 not found (Debian: python3-opencv): OpenCV is not timed")

    print(f"{'image':<12} {'objects':>6} {'objmeasure ms':>14} {'skimage ms':>11} {'x skimage':>9}"
          f" {'OpenCV ms':>10} {'x OpenCV':>8}")
    for name, image in images().items():
        value = 255 if name != "photograph" else 0
        ours = median_seconds(lambda: objmeasure.objects(image, value), args.repeats)
        theirs = median_seconds(
            lambda: skimage.measure.regionprops_table(
                skimage.measure.label(image == value, connectivity=2), properties=PROPERTIES
            ),
            max(1, args.repeats // 2),
        )
        found = len(objmeasure.objects(image, value)["label"])
        line = f"{name:<12} {found:>6} {ours * 1e3:>14.1f} {theirs * 1e3:>11.0f} {theirs / ours:>9.1f}"
        if cv2 is not None:
            mask = (image == value).astype(np.uint8)
            opencv = median_seconds(
                lambda: cv2.connectedComponentsWithStats(mask, connectivity=8, ltype=cv2.CV_32S),
                args.repeats,
            )
            line += f" {opencv * 1e3:>10.1f} {opencv / ours:>8.2f}"
        print(line)

    if args.skip_dask:
        return
    import dask.array as da

    from objmeasure import dask as om_dask

    big = blobs(20000, 7)
    array = da.from_array(big, chunks=(1000, 1000))
    in_memory = median_seconds(lambda: objmeasure.objects(big, 255), 3)
    on_dask = median_seconds(lambda: om_dask.objects(array, 255, scheduler="threads"), 3)
    same = all(
        np.array_equal(a, b)
        for a, b in zip(om_dask.objects(array, 255).values(), objmeasure.objects(big, 255).values())
    )
    print(f"20000 x 20000 blobs in 1000 x 1000 chunks: objmeasure.objects {in_memory:.2f} s, "
          f"objmeasure.dask.objects (threads scheduler) {on_dask:.2f} s, equal: {same}")


if __name__ == "__main__":
    main()
