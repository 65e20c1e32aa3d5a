def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "distributed: runs on a dask.distributed LocalCluster of two worker processes "
        "(some 30 s; deselect with -m 'not distributed')",
    )
