"""The connected objects of 2-D Dask arrays of uint8, of any chunks.

Each block gives its objects, with their exact parts in the block's indices
and the column of each one's first pixel, and the labels along its four
edges. The objects of neighbouring blocks whose edge pixels touch are then
joined, their parts added exactly, and the joined objects numbered by their
first pixels, row by row: the result equals objmeasure.objects on the same
pixels in memory, whatever the chunks and the scheduler.
"""

import functools
import operator

import dask
import dask.array as da
import numpy as np

import objmeasure
from objmeasure import _dask_properties as region_parts
from objmeasure import _objmeasure
from objmeasure._conventions import (EVERY_PROPERTY, INTENSITY_PROPERTIES, TABLE_PROPERTIES,
                                     checked_table_arguments, with_slices)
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


def _diagonal_contacts(labels):
    """The pairs of a block's objects of four neighbours that touch at a
    corner: a pattern window that holds both counts for each alone in the
    block, for their union where they are one object beyond it."""
    pairs = []
    for a, b in ((labels[:-1, :-1], labels[1:, 1:]), (labels[:-1, 1:], labels[1:, :-1])):
        meet = (a > 0) & (b > 0) & (a != b)
        pairs.append(np.stack([a[meet], b[meet]]))
    return np.concatenate(pairs, axis=1)


def _sums_block(block, *intensity, value, connectivity, properties, threads):
    part = np.empty((1, 1), dtype=object)
    sums = _objmeasure._block_object_sums(block, value, connectivity,
                                          intensity[0] if intensity else None, properties,
                                          threads, region_parts.DEPTH)
    # The labels go on only where the patterns of objects that join beyond
    # the block may have to be counted again: under four neighbours, those
    # of objects that touch at a corner.
    contacts = None
    if connectivity == 1 and region_parts.counts_patterns(properties):
        contacts = _diagonal_contacts(sums[7])
    labels = sums[7] if contacts is not None and contacts.size else None
    part[0, 0] = sums[:7] + (labels, contacts)
    return part


def _numbered_parts(blocks, row_offsets, col_offsets, row_sizes, col_sizes, cols, connectivity,
                    properties):
    """The grid of parts of the blocks' objects, the objects that touch across
    the blocks' borders joined under one number, numbered by their first
    pixels, row by row, in the grid's indices."""
    grid = [(i, j) for i in range(len(row_offsets)) for j in range(len(col_offsets))]
    sizes = np.array([len(blocks[i][j][1]) for i, j in grid], dtype=np.int64)
    total = int(sizes.sum())
    bases = (np.cumsum(sizes) - sizes).reshape(len(row_offsets), len(col_offsets))

    def edge(i, j, k):
        # Edge k (top, bottom, left, right) of a block, one pixel deep, as
        # indices of the grid's objects (-1: none).
        strip = blocks[i][j][3 + k]
        line = (strip[0], strip[-1], strip[:, 0], strip[:, -1])[k].astype(np.int64)
        return np.where(line > 0, line - 1 + bases[i, j], -1)

    pairs = [np.zeros((2, 0), dtype=np.int64)]
    for i in range(1, len(row_offsets)):
        above = np.concatenate([edge(i - 1, j, 1) for j in range(len(col_offsets))])
        below = np.concatenate([edge(i, j, 0) for j in range(len(col_offsets))])
        pairs.append(_touching(above, below, connectivity))
    for j in range(1, len(col_offsets)):
        left = np.concatenate([edge(i, j - 1, 3) for i in range(len(row_offsets))])
        right = np.concatenate([edge(i, j, 2) for i in range(len(row_offsets))])
        pairs.append(_touching(left, right, connectivity))
    pairs = np.concatenate(pairs, axis=1)
    root = _objmeasure._components(total, pairs[0], pairs[1])
    row_offset = np.repeat(np.array([row_offsets[i] for i, _ in grid], dtype=np.int64), sizes)
    col_offset = np.repeat(np.array([col_offsets[j] for _, j in grid], dtype=np.int64), sizes)
    first_rows = np.concatenate([blocks[i][j][1] for i, j in grid]) + row_offset
    first_cols = np.concatenate([blocks[i][j][2] for i, j in grid]) + col_offset
    none = np.iinfo(np.int64).max
    first_pixel = np.full(total, none, dtype=np.int64)
    np.minimum.at(first_pixel, root, first_rows * cols + first_cols)
    # Each object's number: the rank of its first pixel among the objects'.
    roots = np.flatnonzero(first_pixel != none)
    number = np.zeros(total, dtype=np.int64)
    number[roots[np.argsort(first_pixel[roots], kind="stable")]] = np.arange(1, len(roots) + 1)
    number = number[root]
    patterns = region_parts.counts_patterns(properties)
    numbered = []
    for i, rows in enumerate(row_sizes):
        row = []
        for j, columns in enumerate(col_sizes):
            block = blocks[i][j]
            numbers = np.concatenate(([0], number[bases[i, j] : bases[i, j] + len(block[1])]))
            sums = _objmeasure._relabelled_region_sums(block[0], numbers, properties)
            labels, contacts = block[7], block[8]
            if labels is not None and np.any(numbers[contacts[0]] == numbers[contacts[1]]):
                # Objects that touch at a corner are one: the block's patterns
                # of its objects as they are numbered now.
                sums = _objmeasure._add_region_patterns(sums, [numbers[labels]], [0],
                                                        properties)
            edges = tuple(numbers[strip] for strip in block[3:]) if patterns else None
            row.append((rows, columns, sums, edges))
        numbered.append(row)
    return numbered


def _objects_with_properties(part, intensity, value, connectivity, threads, properties,
                             first_row, first_col, compute):
    measured = tuple(dict.fromkeys("bbox" if name == "slice" else name for name in properties))
    reads = any(name in INTENSITY_PROPERTIES for name in measured)
    intensity = region_parts.intensity_like(intensity, part) if reads else None
    dtype = None if intensity is None else intensity.dtype
    like = objmeasure.objects(np.ones((1, 1), np.uint8), 1, intensity_image=None
                              if dtype is None else np.zeros((1, 1), dtype), properties=measured)
    row_blocks = [i for i, size in enumerate(part.chunks[0]) if size > 0]
    col_blocks = [j for j, size in enumerate(part.chunks[1]) if size > 0]
    if not row_blocks or not col_blocks:
        table = {key: column[:0] for key, column in like.items()}
        return with_slices(table, properties, "-")
    blocks = part.map_blocks(
        functools.partial(_sums_block, value=value, connectivity=connectivity,
                          properties=measured, threads=threads),
        *(() if intensity is None else (intensity,)),
        chunks=tuple((1,) * len(sizes) for sizes in part.chunks),
        dtype=object,
        meta=np.empty((0, 0), dtype=object),
        name="objmeasure-object-sums",
    )
    (grid,) = dask.compute(blocks, **compute)
    grid = grid[np.ix_(row_blocks, col_blocks)]
    row_sizes = [part.chunks[0][i] for i in row_blocks]
    col_sizes = [part.chunks[1][j] for j in col_blocks]
    row_offsets = np.cumsum([0] + row_sizes[:-1])
    col_offsets = np.cumsum([0] + col_sizes[:-1])
    numbered = _numbered_parts(grid, row_offsets, col_offsets, row_sizes, col_sizes,
                               sum(col_sizes), connectivity, measured)
    merged = region_parts.merged_grid(numbered, measured)
    sums = region_parts.moved(merged, first_row, first_col, measured)
    return with_slices(region_parts.table_of(sums, measured, False, like), properties, "-")


def objects(array, value=0, connectivity=2, region=None, threads=1, *, intensity_image=None,
            properties=None, **compute):
    """The connected objects of the pixels of array equal to value, as the dict
    of numpy arrays that objmeasure.objects gives for the same pixels in memory
    (the keys of skimage.measure.regionprops_table: label, area, centroid-0,
    centroid-1, bbox-0 ... bbox-3, in the array's indices). connectivity: 1,
    four neighbours; 2, eight. threads: how many threads each block may be
    scanned on. With properties (any names of regionprops_table) or an
    intensity_image (a numpy or Dask array of the array's shape, chunked as
    it is or rechunked so), the columns of objmeasure.objects with them. The
    other keywords are dask.compute's (scheduler=..., ...)."""
    check_compute_keywords("objects", compute)
    value, threads, part, first_row, first_col = region_of(
        "objects", checked_array(array), value, region, threads
    )
    # The connectivity is checked before any work.
    objmeasure.objects(np.zeros((0, 0), part.dtype), value, connectivity)
    connectivity = operator.index(connectivity)
    if properties is not None or intensity_image is not None:
        properties = checked_table_arguments(
            "objects", array.shape, intensity_image,
            ("label", "area", "centroid", "bbox") if properties is None else properties,
            True, "-", None, EVERY_PROPERTY)
        if all(name in TABLE_PROPERTIES for name in properties):
            # Today's columns, as objmeasure.objects gives them from each
            # object's parts, in the order asked.
            table = objects(array, value, connectivity, region, threads, **compute)
            return {key: column for name in properties for key, column in table.items()
                    if key == name or key.startswith(name + "-")}
        if intensity_image is not None:
            intensity_image = region_parts.intensity_like(intensity_image, array)
            intensity_image = intensity_image[first_row : first_row + part.shape[0],
                                              first_col : first_col + part.shape[1]]
        return _objects_with_properties(part, intensity_image, value, connectivity, threads,
                                        properties, first_row, first_col, compute)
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
