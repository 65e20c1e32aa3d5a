"""The region properties of Dask arrays from the sums of their blocks.

A part is (rows, columns, sums, edges): the library's sums of each label of
a rectangle of the array (as bytes, boxes in the rectangle's indices), and,
where a property counts pixel patterns, the labels of the strips DEPTH rows
and columns deep along its four edges (top, bottom, left, right; all of it
where it is narrower). Two parts side by side merge exactly: their sums by
label, the moments moved to the union of the boxes by the library; the
pattern windows that straddle their border are those of the strip of labels
across it, less those of its two halves on their own (each half counted as
an image of its own, as each part was), which add up to the patterns of the
two parts as one image, whatever the blocks' sizes.
"""

import functools

import dask.array as da
import numpy as np

from objmeasure import _objmeasure

# The rows of labels either side of a border that decide the patterns of its
# pixels: a border pixel's code reads its neighbours' neighbours (2 rows),
# and the strip's halves must see as far again, from the strip's own edges.
DEPTH = 4
PATTERN_PROPERTIES = ("perimeter", "perimeter_crofton", "euler_number")


def counts_patterns(properties):
    return any(name in PATTERN_PROPERTIES for name in properties)


def edges_of(labels):
    rows, cols = labels.shape
    down, across = min(DEPTH, rows), min(DEPTH, cols)
    return (labels[:down].copy(), labels[rows - down:].copy(), labels[:, :across].copy(),
            labels[:, cols - across:].copy())


def _with_straddling(sums, first, second, strip, properties):
    # The windows of the strip across the border, less those of its halves.
    return _objmeasure._add_region_patterns(sums, [strip, first, second], [1, -1, -1],
                                            properties)


def beside(left, right, properties):
    """The part of two parts of equal rows, left then right."""
    rows, left_cols, left_sums, left_edges = left
    _, right_cols, right_sums, right_edges = right
    sums = _objmeasure._merge_region_sums(left_sums, right_sums, 0, left_cols, properties)
    edges = None
    if left_edges is not None:
        strip = np.hstack((left_edges[3], right_edges[2]))
        sums = _with_straddling(sums, left_edges[3], right_edges[2], strip, properties)
        edges = (np.hstack((left_edges[0], right_edges[0])),
                 np.hstack((left_edges[1], right_edges[1])),
                 np.hstack((left_edges[2], right_edges[2]))[:, :DEPTH],
                 np.hstack((left_edges[3], right_edges[3]))[:, -DEPTH:])
    return rows, left_cols + right_cols, sums, edges


def above(top, bottom, properties):
    """The part of two parts of equal columns, top then bottom."""
    top_rows, cols, top_sums, top_edges = top
    bottom_rows, _, bottom_sums, bottom_edges = bottom
    sums = _objmeasure._merge_region_sums(top_sums, bottom_sums, top_rows, 0, properties)
    edges = None
    if top_edges is not None:
        strip = np.vstack((top_edges[1], bottom_edges[0]))
        sums = _with_straddling(sums, top_edges[1], bottom_edges[0], strip, properties)
        edges = (np.vstack((top_edges[0], bottom_edges[0]))[:DEPTH],
                 np.vstack((top_edges[1], bottom_edges[1]))[-DEPTH:],
                 np.vstack((top_edges[2], bottom_edges[2])),
                 np.vstack((top_edges[3], bottom_edges[3])))
    return top_rows + bottom_rows, cols, sums, edges


def merged_grid(grid, properties):
    """The part of a grid of parts: a list of rows, each row's parts of equal
    rows and each column's of equal columns."""
    rows = [functools.reduce(functools.partial(beside, properties=properties), row)
            for row in grid]
    return functools.reduce(functools.partial(above, properties=properties), rows)


def moved(part, rows, columns, properties):
    """The part's sums with their boxes moved by rows and columns."""
    return _objmeasure._merge_region_sums(b"", part[2], rows, columns, properties)


def intensity_like(intensity_image, labels):
    """The intensity image as a Dask array chunked as the labels are (a
    numpy array is cut so, a Dask array of other chunks rechunked)."""
    if not isinstance(intensity_image, da.Array):
        return da.from_array(np.asarray(intensity_image), chunks=labels.chunks)
    if intensity_image.chunks != labels.chunks:
        return intensity_image.rechunk(labels.chunks)
    return intensity_image


def table_of(sums, properties, include_zero, like):
    """The columns of the merged sums, with the keys, order and dtypes of
    like (the in-memory function's table of the same properties)."""
    table = _objmeasure._region_sums_table(sums, properties, include_zero)
    if set(table) != set(like):
        raise RuntimeError(f"the keys {sorted(table)} are not those of memory: {sorted(like)}")
    return {key: table[key].astype(column.dtype, copy=False) for key, column in like.items()}
