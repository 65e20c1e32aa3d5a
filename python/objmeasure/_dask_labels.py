"""objmeasure.dask.regionprops_table: every label of a Dask label array.

Each block gives each of its labels' raw sums and box in its own indices,
with its shape; a grid of parts merges, with each part's offsets from the
shapes before it, by label, in uint64 (exact below 2^64, as the sums of any
array of up to 2^33 labels are). The blocks are measured in one graph
layer, merged by dask.array.reduction, so the result equals
objmeasure.regionprops_table on the same labels, whatever the chunks and the
scheduler.
"""

import functools

import dask.array as da
import numpy as np

import objmeasure
from objmeasure import _dask_properties as parts
from objmeasure import _objmeasure
from objmeasure._conventions import a_type_name
from objmeasure._conventions import (EVERY_PROPERTY, INTENSITY_PROPERTIES, TABLE_PROPERTIES,
                                     checked_table_arguments, separated, with_slices)
from objmeasure._dask_blocks import check_compute_keywords, computed, reduced

__all__ = ["regionprops_table"]

def _block_labels(block, threads):
    return block.shape[0], block.shape[1], _objmeasure._label_sums(block, threads)


def _merge_labels(grid):
    pieces = []
    first_row = 0
    for row in grid:
        first_col = 0
        for rows, cols, sums in row:
            label, count, row_sum, col_sum, row0, row1, col0, col1 = sums
            r, c = np.uint64(first_row), np.uint64(first_col)
            pieces.append((label, count, row_sum + r * count, col_sum + c * count,
                           row0 + r, row1 + r, col0 + c, col1 + c))
            first_col += cols
        first_row += rows
    columns = [np.concatenate(column) for column in zip(*pieces)]
    # Each label's rows, side by side in a stable sort, reduced at once:
    # ufunc.at's element-by-element loop would hold the GIL far longer.
    order = np.argsort(columns[0], kind="stable")
    label = columns[0][order]
    starts = np.flatnonzero(np.r_[True, label[1:] != label[:-1]]) if label.size else label[:0]
    merged = [label[starts]]
    for k, combine in enumerate((np.add, np.add, np.add, np.minimum, np.maximum, np.minimum,
                                 np.maximum), start=1):
        if not label.size:
            merged.append(columns[k][:0])
            continue
        merged.append(combine.reduceat(columns[k][order], starts))
    return first_row, first_col, tuple(merged)


def _table(merged, properties, include_zero):
    _, _, (label, count, row_sum, col_sum, row0, row1, col0, col1) = merged
    if not include_zero and label.size and label[0] == 0:
        label, count, row_sum, col_sum, row0, row1, col0, col1 = (
            column[1:] for column in (label, count, row_sum, col_sum, row0, row1, col0, col1))
    if label.size and label[-1] > np.iinfo(np.int64).max:
        raise ValueError(f"regionprops_table: label {label[-1]} does not fit the int64 label column")
    table = {}
    for name in properties:
        if name == "label":
            table["label"] = label.astype(np.int64)
        elif name == "area":
            table["area"] = count.astype(np.int64)
        elif name == "centroid":
            table["centroid-0"] = row_sum.astype(np.float64) / count.astype(np.float64)
            table["centroid-1"] = col_sum.astype(np.float64) / count.astype(np.float64)
        elif name == "bbox":
            table["bbox-0"] = row0.astype(np.int64)
            table["bbox-1"] = col0.astype(np.int64)
            table["bbox-2"] = (row1 + np.uint64(1)).astype(np.int64)
            table["bbox-3"] = (col1 + np.uint64(1)).astype(np.int64)
    return table


def _block_sums(labels, intensity, properties, threads):
    # A 1 x 1 array of objects holding the block's part.
    part = np.empty((1, 1), dtype=object)
    part[0, 0] = (labels.shape[0], labels.shape[1],
                  _objmeasure._label_region_sums(labels, intensity, properties, threads),
                  parts.edges_of(labels) if parts.counts_patterns(properties) else None)
    return part


def _first(part):
    return part[0, 0]


def _sums_table(label_image, intensity_image, measured, threads, include_zero, compute):
    """The table of any properties, from each block's sums of its labels."""
    blocks = [label_image]
    if intensity_image is not None:
        blocks.append(parts.intensity_like(intensity_image, label_image))
    sums = da.map_blocks(
        functools.partial(_block_sums, properties=measured, threads=threads)
        if intensity_image is not None else
        functools.partial(_block_sums, intensity=None, properties=measured, threads=threads),
        *blocks,
        chunks=tuple((1,) * len(sizes) for sizes in label_image.chunks),
        dtype=object,
        meta=np.empty((0, 0), dtype=object),
        name="objmeasure-region-sums",
    )
    reduction = reduced(sums, _first, functools.partial(parts.merged_grid, properties=measured),
                        "objmeasure-regionprops")
    _, _, merged, _ = computed(reduction, compute)
    # The keys, order and dtypes of the in-memory table of one label.
    like = objmeasure.regionprops_table(
        np.ones((1, 1), label_image.dtype),
        None if intensity_image is None else np.zeros((1, 1), intensity_image.dtype),
        measured)
    return parts.table_of(merged, measured, include_zero, like)


def regionprops_table(label_image, intensity_image=None, properties=("label", "bbox"), *,
                      cache=True, separator="-", extra_properties=None, threads=1,
                      include_zero=False, **compute):
    """objmeasure.regionprops_table of a 2-D Dask array of integer labels,
    with its arguments, computed with dask.compute's keywords."""
    check_compute_keywords("regionprops_table", compute)
    shape = label_image.shape[:2] if isinstance(label_image, da.Array) else None
    properties = checked_table_arguments("regionprops_table", shape, intensity_image,
                                         properties, cache, separator, extra_properties,
                                         EVERY_PROPERTY)
    if not isinstance(label_image, da.Array):
        raise TypeError(f"label_image is {a_type_name(label_image)}: "
                        "expected a dask.array.Array")
    if label_image.dtype.kind not in "iu":
        raise TypeError(f"label_image has dtype {label_image.dtype}: expected an integer dtype")
    if label_image.ndim != 2:
        raise ValueError(f"label_image has {label_image.ndim} dimensions: "
                         "expected 2 (rows, columns)")
    if any(np.isnan(size) for sizes in label_image.chunks for size in sizes):
        raise ValueError("label_image has chunks of unknown size: call compute_chunk_sizes() first")
    # Checked here, not first in each block when the graph is computed.
    _, _, threads = _objmeasure._checked_arguments("regionprops_table", (0, 0), 0, None, threads)
    if not isinstance(include_zero, (bool, np.bool_)):
        what = "None" if include_zero is None else a_type_name(include_zero)
        raise TypeError(f"include_zero is {what}: expected True or False")
    if all(name in TABLE_PROPERTIES for name in properties):
        reduction = reduced(label_image, functools.partial(_block_labels, threads=threads),
                            _merge_labels, "objmeasure-regionprops")
        return separated(_table(computed(reduction, compute), properties, include_zero),
                         separator)
    # slice is the bbox, in Python's objects.
    measured = tuple(dict.fromkeys("bbox" if name == "slice" else name for name in properties))
    reads = any(name in INTENSITY_PROPERTIES for name in measured)
    table = _sums_table(label_image, intensity_image if reads else None, measured, threads,
                        include_zero, compute)
    return with_slices(table, properties, separator)
