"""objmeasure.dask.objects against objmeasure.objects in memory, for chunks
that cut objects every way, on Dask's threaded scheduler and on
dask.distributed."""

import numpy as np
import pytest

import objmeasure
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
