"""What every function of objmeasure.dask shares: the checks of its array
and keywords, the cut to a region, and one tree reduction over the blocks.

A measurement over a Dask array is three functions: one that measures a
block into a partial result, one that merges a grid of them (a list of rows,
in the array's order, each row as high as its neighbours and each column as
wide) into one, and one that turns the last into the result. Each partial
result carries what merging needs (the moments carry their block's shape,
so that each block's offsets follow from those of the blocks before it):
blocks never need to know where they lie, and the blocks are measured in
one graph layer, merged by dask.array.reduction.
"""

import functools
import inspect
import sys

import dask
import dask.array as da
import numpy as np

from objmeasure import _objmeasure
from objmeasure._conventions import a_type_name


def checked_array(array):
    """array, if it is a 2-D uint8, uint16 (or bool) Dask array of known chunks."""
    if not isinstance(array, da.Array):
        raise TypeError(f"array is {a_type_name(array)}: expected a dask.array.Array")
    if array.dtype != np.uint8 and array.dtype != bool and array.dtype != np.uint16:
        raise TypeError(f"array has dtype {array.dtype}: expected uint8, uint16 or bool")
    if array.ndim != 2:
        raise ValueError(f"array has {array.ndim} dimensions: expected 2 (rows, columns)")
    if any(np.isnan(size) for sizes in array.chunks for size in sizes):
        raise ValueError("array has chunks of unknown size: call compute_chunk_sizes() first")
    return array


def region_of(function, array, value, region, threads):
    """The checked value and threads, and the region's part of array with its
    first row and column; it has no pixels when the region is empty."""
    value, corners, threads = _objmeasure._checked_arguments(
        function, array.shape, value, region, threads, array.dtype == np.uint16
    )
    if corners is None:
        return value, threads, array[:0, :0], 0, 0
    first_row, first_col, last_row, last_col = corners
    if corners != (0, 0, array.shape[0] - 1, array.shape[1] - 1):
        array = array[first_row : last_row + 1, first_col : last_col + 1]
    return value, threads, array, first_row, first_col


def _keywords_of(function):
    return {
        name
        for name, parameter in inspect.signature(function).parameters.items()
        if parameter.kind is parameter.KEYWORD_ONLY
        or (parameter.kind is parameter.POSITIONAL_OR_KEYWORD and parameter.default is not parameter.empty)
    }


@functools.lru_cache(maxsize=None)
def _compute_keywords():
    # dask.compute hands its other keywords on to the scheduler and to the
    # graph's optimisation, which ignore those they do not know.
    import dask.array.optimization
    import dask.local
    import dask.multiprocessing
    import dask.threaded

    functions = (dask.compute, dask.threaded.get, dask.local.get_async, dask.multiprocessing.get,
                 dask.array.optimization.optimize)
    return frozenset().union(*map(_keywords_of, functions))


def check_compute_keywords(function, compute):
    """Raises TypeError for a keyword that neither function nor dask.compute takes."""
    known = _compute_keywords()
    for name in compute:
        if name in known:
            continue
        # A Client's keywords, where dask.distributed is in use.
        distributed = sys.modules.get("distributed")
        if distributed is not None and name in _keywords_of(distributed.Client.get):
            continue
        raise TypeError(f"{function}() got an unexpected keyword argument '{name}'")


def _measure_block(block, axis, keepdims, measure, computing_meta=False):
    # Dask asks for the type of the parts with an empty block first.
    if computing_meta:
        return np.empty((0, 0), dtype=object)
    return measure(block)


def _merge_grid(grid, axis, keepdims, merge):
    return merge(grid)


def _merge_last(grid, axis, keepdims, merge):
    # A 1 x 1 array of objects, which Dask gives back as it is.
    result = np.empty((1, 1), dtype=object)
    result[0, 0] = merge(grid)
    return result


def reduced(array, measure, merge, name):
    """A 1 x 1 Dask array of objects: the merge of the parts of every block.

    measure and merge are functions of the module (or partials of them),
    so that the graph's keys depend on them and their arguments only."""
    return da.reduction(
        array,
        functools.partial(_measure_block, measure=measure),
        functools.partial(_merge_last, merge=merge),
        combine=functools.partial(_merge_grid, merge=merge),
        axis=(0, 1),
        keepdims=True,
        dtype=object,
        concatenate=False,
        meta=np.empty((0, 0), dtype=object),
        name=name,
    )


def computed(reduction, compute):
    """The merged part of a reduction, computed with dask.compute's keywords."""
    (result,) = dask.compute(reduction, **compute)
    return result[0, 0]


def delayed(reduction, finish):
    """finish of the merged part of a reduction, as a dask.delayed object."""
    return dask.delayed(_finish, pure=True)(reduction.to_delayed()[0, 0], finish)


def _finish(result, finish):
    return finish(result[0, 0])
