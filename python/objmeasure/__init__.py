"""Area, centroid and exact moments of the pixels of one value in uint8 images.

Every function takes a 2-D numpy array of dtype uint8 (or bool, read as 0
and 1) or uint16, and an optional region
(first_row, first_col, last_row, last_col), both ends included, in the
array's indices; None is the whole image. A region with first_row > last_row
or first_col > last_col is empty, whatever its bounds; any other region must
lie inside the image (IndexError otherwise).

area(image, value=0, region=None, threads=1) -> int
    The number of matching pixels, exact.
centroid(image, value=0, region=None, threads=1) -> (x, y)
    Mean column and mean row of the matching pixels, as float32 values
    (Python floats), (-1.0, -1.0) when none match.
moments(image, value=0, region=None, threads=1) -> (count, x_sum, y_sum)
    The exact parts of the centroid, as ints.

threads is how many threads a large region may be measured on (0: one for
each CPU); the results are the same on any number. value is an int of the
image's values, or a range (lo, hi), both ends included: the pixels that lie
in it.
objects(image, value=0, connectivity=2, region=None, threads=1, *,
        min_area=0, max_area=None, exclude_edges=False, intensity_image=None,
        properties=None) -> dict
    The connected objects of the matching pixels, numbered by their first
    pixels: label, area, centroid and bbox, as regionprops_table gives them;
    with properties (and an intensity_image), any of regionprops_table's.
label(label_image, background=None, return_num=False, connectivity=None,
      *, threads=1) -> numpy.ndarray
    skimage.measure.label of an integer or bool array: every connected
    region of one value but the background's (0 unless told), numbered by
    its first pixel. objects() and label(image == value) take one value.
centroid_from_moments(count, x_sum, y_sum) -> (x, y)
    The centroid of summed moments, divided as centroid divides.
value_moments(image, region=None, threads=1) -> (count, x_sum, y_sum)
    moments of all 256 values (65 536 of uint16) in one pass: three numpy
    uint64 arrays.
threshold_otsu(image, region=None, threads=1) -> int
    Otsu's threshold, as skimage.filters.threshold_otsu: the object is the
    pixels above it, value=(threshold + 1, 65535).
regionprops_table(label_image, intensity_image=None, properties=("label",
                  "bbox"), *, cache=True, separator="-",
                  extra_properties=None, threads=1, include_zero=False)
    -> dict
    Every label of an integer label image (and of an intensity image beside
    it) in one pass, as skimage.measure.regionprops_table gives its
    properties of shape and intensity, with its arguments in its order.
read_raw(path, shape) -> numpy.ndarray
    A new uint8 array of shape (rows, columns) from a raw image file.
write_raw(path, image)
    Stores a 2-D uint8 array as a raw image file.

Arrays whose rows are contiguous are read in place, views of larger arrays
included; others are copied first. The GIL is released while the pixels are
read. objmeasure.dask measures Dask arrays block by block. __version__ is
the version of the project the module was built from.
"""

from objmeasure._objmeasure import (
    __version__,
    area,
    centroid,
    centroid_from_moments,
    moments,
    objects,
    read_raw,
    threshold_otsu,
    value_moments,
    write_raw,
)
from objmeasure._conventions import label, regionprops_table

__all__ = [
    "area",
    "centroid",
    "centroid_from_moments",
    "label",
    "moments",
    "objects",
    "read_raw",
    "regionprops_table",
    "threshold_otsu",
    "value_moments",
    "write_raw",
]


def __dir__():
    # The functions and the version, not the modules they are built from.
    return sorted(__all__ + ["__version__", "dask"])
