"""The connected objects of 2-D Dask arrays of uint8, of any chunks.

Each block gives its objects, with their exact parts in the block's indices
and the column of each one's first pixel, and the labels along its four
edges. The objects of neighbouring blocks whose edge pixels touch are then
joined, their parts added exactly, and the joined objects numbered by their
first pixels, row by row: the result equals objmeasure.objects on the same
pixels in memory, whatever the chunks and the scheduler.
"""

import operator

import dask
import dask.array as da
import numpy as np

import objmeasure
from objmeasure import _objmeasure
from objmeasure._dask_blocks import check_compute_keywords, checked_array, region_of

__all__ = ["objects"]



def _block(block, value, connectivity, threads):
    # A 1 x 1 array of objects holding the block's part, so that the parts
    # of all blocks come back as one grid, in the blocks' order.
    part = np.empty((1, 1), dtype=object)
    part[0, 0] = _objmeasure._block_objects(block, value, connectivity, threads)
    return part


def _touching(first, second, connectivity):
    """The pairs of objects of two lines of labels (-1: none) side by side."""
    shifts = (0,) if connectivity == 1 else (-1, 0, 1)
    pairs = []
    n = len(first)
    for shift in shifts:
        x = first[max(0, -shift) : n - max(0, shift)]
        y = second[max(0, shift) : n - max(0, -shift)]
        both = (x >= 0) & (y >= 0)
        pairs.append(np.stack([x[both], y[both]]))
    return np.concatenate(pairs, axis=1)


def _merge(blocks, row_offsets, col_offsets, shape, connectivity):
    rows, cols = shape
    # Index sums below 2^63 are exact in int64; beyond, Python ints are.
    exact = np.int64 if rows * cols * max(rows, cols, 1) < 2**63 else object
    # Every block's arrays joined first, each object then offset by its
    # block's first row and column: a few operations on all the objects,
    # not a few on each block.
    grid = [(i, j) for i in range(len(row_offsets)) for j in range(len(col_offsets))]
    sizes = np.array([len(blocks[i][j][0]) for i, j in grid], dtype=np.int64)
    total = int(sizes.sum())
    if total == 0:
        return objmeasure.objects(np.zeros((0, 0), np.uint8))
    bases = (np.cumsum(sizes) - sizes).reshape(len(row_offsets), len(col_offsets))

    def joined_column(k):
        return np.concatenate([blocks[i][j][k] for i, j in grid])

    row_offset = np.repeat(np.array([row_offsets[i] for i, _ in grid], dtype=np.int64), sizes)
    col_offset = np.repeat(np.array([col_offsets[j] for _, j in grid], dtype=np.int64), sizes)
    count = joined_column(0).astype(exact)
    parts = {
        "count": count,
        "row_sum": joined_column(1).astype(exact) + row_offset.astype(exact) * count,
        "col_sum": joined_column(2).astype(exact) + col_offset.astype(exact) * count,
        "first_row": joined_column(3) + row_offset,
        "first_col": joined_column(4) + col_offset,
        "last_row": joined_column(5) + row_offset,
        "last_col": joined_column(6) + col_offset,
        "start": joined_column(7) + col_offset,
    }

    def edges(k, where):
        """Edge k of the blocks at where, one after another, as indices of
        the joined objects (-1: none)."""
        labels = np.concatenate([blocks[i][j][k] for i, j in where]).astype(np.int64)
        base = np.repeat(np.array([bases[i, j] for i, j in where], dtype=np.int64),
                         [len(blocks[i][j][k]) for i, j in where])
        return np.where(labels > 0, labels - 1 + base, -1)

    pairs = [np.zeros((2, 0), dtype=np.int64)]
    for i in range(1, len(row_offsets)):  # each border between two rows of blocks
        above = edges(9, [(i - 1, j) for j in range(len(col_offsets))])
        below = edges(8, [(i, j) for j in range(len(col_offsets))])
        pairs.append(_touching(above, below, connectivity))
    for j in range(1, len(col_offsets)):  # each border between two columns of blocks
        left = edges(11, [(i, j - 1) for i in range(len(row_offsets))])
        right = edges(10, [(i, j) for i in range(len(row_offsets))])
        pairs.append(_touching(left, right, connectivity))
    pairs = np.concatenate(pairs, axis=1)
    root = _objmeasure._components(total, pairs[0], pairs[1])

    order = np.argsort(root, kind="stable")
    sorted_root = root[order]
    starts = np.flatnonzero(np.r_[True, sorted_root[1:] != sorted_root[:-1]])

    def joined(key, how):
        return how.reduceat(parts[key][order], starts)

    first_pixel = parts["first_row"].astype(np.int64) * cols + parts["start"]
    numbered = np.argsort(np.minimum.reduceat(first_pixel[order], starts), kind="stable")
    count = joined("count", np.add)[numbered].astype(np.int64)

    def mean(key):
        sums = joined(key, np.add)[numbered]
        if exact is object:  # float() of an int rounds as numpy's int64 to float64 does
            sums = np.array([float(s) for s in sums], dtype=np.float64)
        return sums.astype(np.float64) / count.astype(np.float64)

    return {
        "label": np.arange(1, len(count) + 1, dtype=np.int64),
        "area": count,
        "centroid-0": mean("row_sum"),
        "centroid-1": mean("col_sum"),
        "bbox-0": joined("first_row", np.minimum)[numbered].astype(np.int64),
        "bbox-1": joined("first_col", np.minimum)[numbered].astype(np.int64),
        "bbox-2": joined("last_row", np.maximum)[numbered].astype(np.int64) + 1,
        "bbox-3": joined("last_col", np.maximum)[numbered].astype(np.int64) + 1,
    }


def objects(array, value=0, connectivity=2, region=None, threads=1, **compute):
    """The connected objects of the pixels of array equal to value, as the dict
    of numpy arrays that objmeasure.objects gives for the same pixels in memory
    (the keys of skimage.measure.regionprops_table: label, area, centroid-0,
    centroid-1, bbox-0 ... bbox-3, in the array's indices). connectivity: 1,
    four neighbours; 2, eight. threads: how many threads each block may be
    scanned on. The other keywords are dask.compute's (scheduler=..., ...)."""
    check_compute_keywords("objects", compute)
    value, threads, part, first_row, first_col = region_of(
        "objects", checked_array(array), value, region, threads
    )
    # The connectivity is checked before any work.
    objmeasure.objects(np.zeros((0, 0), part.dtype), value, connectivity)
    connectivity = operator.index(connectivity)
    # Blocks of no rows or columns are left out, so that the blocks on either
    # side of them meet.
    row_offsets = np.cumsum((0,) + part.chunks[0][:-1])
    col_offsets = np.cumsum((0,) + part.chunks[1][:-1])
    row_blocks = [i for i, size in enumerate(part.chunks[0]) if size > 0]
    col_blocks = [j for j, size in enumerate(part.chunks[1]) if size > 0]
    # One task a block, all in one graph layer: the graph grows with the
    # blocks, and so does the time to build and schedule it.
    parts = part.map_blocks(
        _block,
        value,
        connectivity,
        threads,
        chunks=tuple((1,) * len(sizes) for sizes in part.chunks),
        dtype=object,
        meta=np.empty((0, 0), dtype=object),
        name="objmeasure-objects",
    )
    (grid,) = dask.compute(parts, **compute)
    return _merge(
        grid[np.ix_(row_blocks, col_blocks)],
        [first_row + int(row_offsets[i]) for i in row_blocks],
        [first_col + int(col_offsets[j]) for j in col_blocks],
        array.shape,
        connectivity,
    )
