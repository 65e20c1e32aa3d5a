"""Area, centroid and exact moments of 2-D Dask arrays of uint8, of any chunks.

Each block gives its exact moments, merged in a tree of Python ints with each
part's offsets in the whole array, so the results equal those of the
in-memory functions on the same pixels to the bit, whatever the chunks and
whichever scheduler runs the blocks (threads, processes or
dask.distributed). The functions take the in-memory functions' arguments
(value, region, threads: how many threads each block may be measured on)
and compute their result: their other keywords are dask.compute's
(scheduler=..., and so on); any other keyword raises TypeError.
"""

import functools

import objmeasure
from objmeasure._dask_blocks import (
    check_compute_keywords,
    checked_array,
    computed,
    delayed,
    reduced,
    region_of,
)

__all__ = ["area", "centroid", "moments", "moments_delayed", "objects"]


def _block_moments(block, value, threads):
    count, x_sum, y_sum = objmeasure.moments(block, value, None, threads)
    return block.shape[0], block.shape[1], count, x_sum, y_sum


def _merge_moments(grid):
    # (rows, columns, count, x_sum, y_sum) of the grid's union, in its indices.
    count = x_sum = y_sum = 0
    first_row = 0
    for row in grid:
        first_col = 0
        for rows, cols, part_count, part_x, part_y in row:
            count += part_count
            x_sum += part_x + first_col * part_count
            y_sum += part_y + first_row * part_count
            first_col += cols
        first_row += rows
    return first_row, first_col, count, x_sum, y_sum


def _block_count(block, value, threads):
    return objmeasure.area(block, value, None, threads)


def _merge_counts(grid):
    return sum(sum(row) for row in grid)


def _moments_reduction(function, array, value, region, threads):
    value, threads, part, first_row, first_col = region_of(
        function, checked_array(array), value, region, threads
    )
    reduction = reduced(
        part,
        functools.partial(_block_moments, value=value, threads=threads),
        _merge_moments,
        "objmeasure-moments",
    )
    return reduction, functools.partial(_in_array, first_row=first_row, first_col=first_col)


def _in_array(merged, first_row, first_col):
    # The region's moments in the array's indices.
    _, _, count, x_sum, y_sum = merged
    return count, x_sum + first_col * count, y_sum + first_row * count


def moments_delayed(array, value=0, region=None, threads=1):
    """The moments (count, x_sum, y_sum) of array as a dask.delayed object."""
    reduction, finish = _moments_reduction("moments_delayed", array, value, region, threads)
    return delayed(reduction, finish)


def moments(array, value=0, region=None, threads=1, **compute):
    """Exact (count, x_sum, y_sum) of the pixels of array equal to value."""
    check_compute_keywords("moments", compute)
    reduction, finish = _moments_reduction("moments", array, value, region, threads)
    return finish(computed(reduction, compute))


def area(array, value=0, region=None, threads=1, **compute):
    """The exact number of pixels of array equal to value, as an int."""
    check_compute_keywords("area", compute)
    value, threads, part, _, _ = region_of("area", checked_array(array), value, region, threads)
    counts = functools.partial(_block_count, value=value, threads=threads)
    return computed(reduced(part, counts, _merge_counts, "objmeasure-area"), compute)


def centroid(array, value=0, region=None, threads=1, **compute):
    """(mean column, mean row) of the pixels of array equal to value, as
    objmeasure.centroid gives it for the same pixels in memory."""
    check_compute_keywords("centroid", compute)
    reduction, finish = _moments_reduction("centroid", array, value, region, threads)
    return objmeasure.centroid_from_moments(*finish(computed(reduction, compute)))


# Other measurements live in modules of their own, re-exported here:
# from objmeasure._dask_NAME import *  # noqa: F401,F403 (and extend __all__)
from objmeasure._dask_labels import regionprops_table  # noqa: E402
from objmeasure._dask_objects import objects  # noqa: E402

__all__ += ["regionprops_table"]


def __dir__():
    # Only the functions: what the module imports to build them is no part of it.
    return sorted(__all__)
