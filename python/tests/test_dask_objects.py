"""objmeasure.dask.objects against objmeasure.objects in memory, for chunks
that cut objects every way, on Dask's threaded scheduler and on
dask.distributed."""

import numpy as np
import pytest

import objmeasure
from objmeasure import _objmeasure
from tables import assert_same_table

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
om_dask = pytest.importorskip("objmeasure.dask")


def blobs(shape, seed, density=0.5):
    """Random blobs: noise smoothed by a box filter, thresholded."""
    rng = np.random.default_rng(seed)
    noise = rng.random((shape[0] + 6, shape[1] + 6))
    smooth = sum(noise[i : i + shape[0], j : j + shape[1]] for i in range(7) for j in range(7))
    return np.where(smooth < np.quantile(smooth, density), 0, 255).astype(np.uint8)


image = blobs((300, 200), 26)
noise = np.random.default_rng(5).integers(0, 2, (90, 70), dtype=np.uint8)
CHUNKINGS = {
    "one block": (300, 200),
    "square blocks": (64, 64),
    "rows of one": ((1,) * 300, (200,)),
    "columns of one and two": ((300,), (1, 2) * 66 + (2,)),
    "irregular both ways": ((7, 1, 100, 192), (3, 1, 195, 1)),
    "single pixels in a corner": ((1, 1, 298), (1, 1, 198)),
    "empty chunks between": ((100, 0, 200), (0, 150, 0, 50)),
}



@pytest.mark.parametrize("name", CHUNKINGS)
@pytest.mark.parametrize("connectivity", [1, 2])
def test_blocks_join_into_the_objects_in_memory(name, connectivity):
    array = da.from_array(image, chunks=CHUNKINGS[name])
    for value in (0, 255):
        assert_same_table(om_dask.objects(array, value, connectivity),
                          objmeasure.objects(image, value, connectivity))


@pytest.mark.parametrize("chunks", [(7, 9), (1, 70), (90, 1), (2, 3)])
@pytest.mark.parametrize("connectivity", [1, 2])
def test_noise_whose_objects_cross_every_corner(chunks, connectivity):
    array = da.from_array(noise, chunks=chunks)
    assert_same_table(om_dask.objects(array, 1, connectivity, threads=2),
                      objmeasure.objects(noise, 1, connectivity))


def test_regions_and_empty_arrays():
    array = da.from_array(image, chunks=(33, 41))
    region = (17, 9, 250, 180)
    assert_same_table(om_dask.objects(array, 0, 2, region), objmeasure.objects(image, 0, 2, region))
    assert_same_table(om_dask.objects(array, 0, 2, (5, 5, 4, 9)), objmeasure.objects(image, 0, 2, (5, 5, 4, 9)))
    empty = da.zeros((0, 5), dtype=np.uint8, chunks=(1, 5))
    assert_same_table(om_dask.objects(empty), objmeasure.objects(np.zeros((0, 5), np.uint8)))
    nothing = da.full((40, 40), 3, dtype=np.uint8, chunks=7)
    assert_same_table(om_dask.objects(nothing), objmeasure.objects(np.full((40, 40), 3, np.uint8)))


def test_the_blocks_are_one_graph_layer_whatever_their_number():
    # The graph that dask.compute is given, unoptimised, for 4 and 400 blocks.
    layers = []

    def recording(graph, keys, **kwargs):
        layers.append(len(graph.layers))
        return dask.get(graph, keys)

    for chunks in (10, 1):
        array = da.from_array(noise[:20, :20], chunks=chunks)
        got = om_dask.objects(array, 1, scheduler=recording, optimize_graph=False)
        assert_same_table(got, objmeasure.objects(noise[:20, :20], 1))
    assert layers[0] == layers[1] <= 3


# A block is scanned in strips whose labels are kept only along the block's
# edges; objects cut by the strips' borders are joined again.
@pytest.mark.parametrize("strip_rows", [1, 2, 3, 17, 0])
@pytest.mark.parametrize("connectivity", [1, 2])
@pytest.mark.parametrize("pixels", ["blobs", "noise"])
@pytest.mark.parametrize("threads", [1, 3])
def test_a_block_in_strips_gives_the_objects_and_edges_of_one_scan(strip_rows, connectivity, pixels,
                                                                   threads):
    block = image[:61, :47] if pixels == "blobs" else noise
    value = 255 if pixels == "blobs" else 1
    whole = objmeasure.objects(block, value, connectivity)
    labels = objmeasure.label(block == value, connectivity=connectivity)
    (count, row_sum, col_sum, first_row, first_col, last_row, last_col, start,
     top, bottom, left, right) = _objmeasure._block_objects(block, value, connectivity, threads, strip_rows)
    rows, cols = np.nonzero(block == value)
    order = np.argsort(labels[rows, cols], kind="stable")
    per_label = np.split(np.arange(len(rows))[order], np.flatnonzero(np.diff(labels[rows, cols][order])) + 1)
    assert np.array_equal(count, whole["area"])
    assert np.array_equal(row_sum, [rows[k].sum() for k in per_label])
    assert np.array_equal(col_sum, [cols[k].sum() for k in per_label])
    assert np.array_equal(first_row, whole["bbox-0"]) and np.array_equal(last_row + 1, whole["bbox-2"])
    assert np.array_equal(first_col, whole["bbox-1"]) and np.array_equal(last_col + 1, whole["bbox-3"])
    assert np.array_equal(start, [cols[k][rows[k] == rows[k].min()].min() for k in per_label])
    for edge, want in zip((top, bottom, left, right),
                          (labels[0], labels[-1], labels[:, 0], labels[:, -1])):
        assert edge.dtype == np.int32 and np.array_equal(edge, want)


def test_a_block_takes_no_label_image_of_its_size():
    # In a child process, whose peak resident memory is its own: a block of
    # 64 MiB pixels whose labels, all kept, would take 256 MiB more.
    import subprocess
    import sys

    script = """
import resource, numpy as np
from objmeasure import _objmeasure
block = np.full((8192, 8192), 1, np.uint8)
block[::2, ::3] = 0
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
found = _objmeasure._block_objects(block, 1, 2, 1)
assert found[0].sum() == np.count_nonzero(block), found[0]
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
"""
    grown_kib = int(subprocess.run([sys.executable, "-c", script], check=True, capture_output=True,
                                   text=True).stdout)
    assert grown_kib < 32 * 1024, f"a block's call grew the peak memory by {grown_kib} KiB"


def test_rejects_bad_input():
    ok = da.zeros((4, 4), dtype=np.uint8, chunks=2)
    with pytest.raises(TypeError, match="expected a dask.array.Array"):
        om_dask.objects(np.zeros((4, 4), np.uint8))
    with pytest.raises(ValueError, match="connectivity 3"):
        om_dask.objects(ok, 0, 3)
    with pytest.raises(ValueError, match="outside 0..255"):
        om_dask.objects(ok, 256)
    with pytest.raises(TypeError, match="unexpected keyword argument 'conectivity'"):
        om_dask.objects(ok, conectivity=1)


@pytest.mark.distributed
def test_objects_on_a_distributed_cluster(tmp_path):
    distributed = pytest.importorskip("dask.distributed")
    big = blobs((3000, 2000), 7)
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None,
        local_directory=tmp_path,  # the workers' dask-worker-space, else left in TMPDIR
    ) as cluster, distributed.Client(cluster):
        array = da.from_array(big, chunks=(1000, (1, 999, 1000)))
        got = {connectivity: om_dask.objects(array, 0, connectivity) for connectivity in (1, 2)}
    for connectivity in (1, 2):
        assert_same_table(got[connectivity], objmeasure.objects(big, 0, connectivity))
