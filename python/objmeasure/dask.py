"""Area, centroid and exact moments of 2-D Dask arrays of uint8, of any chunks.

Each block gives its exact moments in the whole array's indices, from its
offsets; their sums are Python ints, so the results equal those of the
in-memory functions on the same pixels to the bit, whatever the chunks and
whichever scheduler runs the blocks (threads, processes or
dask.distributed). Each function computes its result: it takes the same
keywords as dask.compute (scheduler=..., and so on).
"""

import dask
import dask.array as da
import numpy as np

import objmeasure
from objmeasure.dask_objects import objects

__all__ = ["area", "centroid", "moments", "moments_delayed", "objects"]


def _block_moments(block, value, first_row, first_col):
    count, x_sum, y_sum = objmeasure.moments(block, value)
    return count, x_sum + first_col * count, y_sum + first_row * count


def _block_count(block, value):
    return objmeasure.area(block, value)


def _sum_parts(parts):
    return tuple(sum(column) for column in zip(*parts)) if parts else (0, 0, 0)


def _blocks(array, value):
    if not isinstance(array, da.Array):
        raise TypeError(f"array is a {type(array).__name__}: expected a dask.array.Array")
    if array.dtype != np.uint8:
        raise TypeError(f"array has dtype {array.dtype}: expected uint8")
    if array.ndim != 2:
        raise ValueError(f"array has {array.ndim} dimensions: expected 2 (rows, columns)")
    if any(np.isnan(size) for sizes in array.chunks for size in sizes):
        raise ValueError("array has chunks of unknown size: call compute_chunk_sizes() first")
    objmeasure.area(np.zeros((1, 1), np.uint8), value)  # checks the value before any work
    row_offsets = np.cumsum((0,) + array.chunks[0][:-1])
    col_offsets = np.cumsum((0,) + array.chunks[1][:-1])
    blocks = array.to_delayed(optimize_graph=True)
    for i, first_row in enumerate(row_offsets):
        for j, first_col in enumerate(col_offsets):
            yield blocks[i, j], int(first_row), int(first_col)


def moments_delayed(array, value=0):
    """The moments (count, x_sum, y_sum) of array as a dask.delayed object."""
    parts = [
        dask.delayed(_block_moments, pure=True)(block, value, first_row, first_col)
        for block, first_row, first_col in _blocks(array, value)
    ]
    return dask.delayed(_sum_parts, pure=True)(parts)


def moments(array, value=0, **compute):
    """Exact (count, x_sum, y_sum) of the pixels of array equal to value."""
    (parts,) = dask.compute(moments_delayed(array, value), **compute)
    return parts


def area(array, value=0, **compute):
    """The exact number of pixels of array equal to value, as an int."""
    counts = [
        dask.delayed(_block_count, pure=True)(block, value)
        for block, _, _ in _blocks(array, value)
    ]
    (total,) = dask.compute(dask.delayed(sum, pure=True)(counts), **compute)
    return total


def centroid(array, value=0, **compute):
    """(mean column, mean row) of the pixels of array equal to value, as
    objmeasure.centroid gives it for the same pixels in memory."""
    return objmeasure.centroid_from_moments(*moments(array, value, **compute))
