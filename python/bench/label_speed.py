"""Speed of objmeasure.label against skimage.measure.label, on the same calls:
photographs of skimage.data thresholded at their mean (bool masks) and cut
into four grey levels (uint8), the best of 5 runs of 20 calls of each."""

import timeit

import numpy as np
import skimage.data
import skimage.measure

import objmeasure


def main():
    for name in ("camera", "coins"):
        grey = getattr(skimage.data, name)().astype(float)
        for kind, image in (("mask", grey > grey.mean()), ("levels", (grey // 64).astype(np.uint8))):
            assert np.array_equal(objmeasure.label(image), skimage.measure.label(image))
            ours = min(timeit.repeat(lambda: objmeasure.label(image), number=20, repeat=5)) / 20
            theirs = min(timeit.repeat(lambda: skimage.measure.label(image), number=20,
                                       repeat=5)) / 20
            print(f"{name} {kind} {image.shape}: objmeasure {ours * 1e3:.3f} ms, "
                  f"skimage {theirs * 1e3:.3f} ms, {theirs / ours:.1f} x")


if __name__ == "__main__":
    main()
