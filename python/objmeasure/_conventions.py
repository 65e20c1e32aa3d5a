"""label and regionprops_table with scikit-image's arguments, in its order
and with its defaults, so that a call of skimage.measure's functions gives
the same result with objmeasure's; what is not measured here is refused
with one line that names it."""

import operator

import numpy as np

from objmeasure import _objmeasure


def a_type_name(value):
    """The name of a value's type with its article, for messages: "an int"."""
    name = type(value).__name__
    return ("an " if name[:1] in "aeiouAEIOU" else "a ") + name


TABLE_PROPERTIES = ("label", "area", "centroid", "bbox")

# scikit-image's properties that one pass over the labels (and the intensity
# image beside them) gives, in the order of the library's catalogue (that of
# scikit-image's documentation), each with the shape of its value: those of
# shape, then those that read an intensity image.
SHAPE_PROPERTIES = {name: shape[:rank] for name, reads, rank, shape
                    in _objmeasure._property_catalogue() if not reads}
INTENSITY_PROPERTIES = {name: shape[:rank] for name, reads, rank, shape
                        in _objmeasure._property_catalogue() if reads}
EVERY_PROPERTY = tuple(SHAPE_PROPERTIES) + tuple(INTENSITY_PROPERTIES)


def _connectivity_of(connectivity):
    # As scikit-image reads it: None is full connectivity, 2 in two
    # dimensions; otherwise as objects() checks it, with its messages.
    if connectivity is None:
        return 2
    if isinstance(connectivity, (bool, np.bool_)):
        raise TypeError(f"connectivity is a bool ({connectivity}): expected an integer, 1 or 2")
    number = operator.index(connectivity)
    if number not in (1, 2):
        raise ValueError(f"connectivity {number} is neither 1 (four neighbours) "
                         "nor 2 (eight neighbours)")
    return number


def _background_of(background):
    # operator.index: an int, a bool or a numpy integer, never a float.
    try:
        return operator.index(background)
    except TypeError:
        raise TypeError(f"label: background is {a_type_name(background)}: "
                        "expected None or an integer") from None


def _integer_array_of(function, name, image, advice):
    if not isinstance(image, np.ndarray):
        raise TypeError(f"{function}: {name} is "
                        f"{'None' if image is None else 'a ' + type(image).__name__}: "
                        f"expected a 2-D numpy.ndarray of {advice}")
    if image.ndim != 2:
        raise ValueError(f"{function}: {name} has {image.ndim} dimensions: "
                         "expected 2 (rows, columns)")
    return image


def label(label_image, background=None, return_num=False, connectivity=None, *, threads=1):
    """label(label_image, background=None, return_num=False, connectivity=None, *, threads=1)

    skimage.measure.label of a 2-D array of an integer dtype or bool: each
    connected region of pixels of one value, but those of value background
    (None: 0; a background outside the dtype's values leaves none), numbered
    1, 2, ... in the order of its first pixel, row by row; background pixels
    0. connectivity 1 joins pixels beside, above and below each other; 2 and
    None join diagonal ones too. The labels are int32 for bool arrays and
    int64 for integer ones, as scikit-image gives them; with return_num,
    (labels, number of labels). Masked pixels of a numpy.ma array are
    background. threads: how many threads a bool array may be labelled on
    (0: one for each CPU); the labels are the same on any number.
    """
    image = _integer_array_of("label", "label_image", label_image, "an integer dtype or bool")
    eight = _connectivity_of(connectivity) == 2
    if background is not None:
        background = _background_of(background)
    if image.dtype == bool:
        # scikit-image labels the False pixels where background is 1, else the True ones.
        value = 0 if background == 1 else 1
        labels, count = _objmeasure._label_value_counted(image, value, 2 if eight else 1,
                                                         threads)
    else:
        if image.dtype.kind not in "iu":
            raise TypeError(f"label: label_image has dtype {image.dtype}: expected an integer "
                            "dtype or bool (convert it with astype if that is meant)")
        _objmeasure._checked_arguments("label", (0, 0), 0, None, threads)
        given = 0 if background is None else background
        limits = np.iinfo(image.dtype)
        has_background = limits.min <= given <= limits.max
        if isinstance(image, np.ma.MaskedArray):
            if not has_background:
                raise ValueError(f"label: background {given} is no {image.dtype} value, which "
                                 "the masked pixels would take")
            image = image.filled(given)
        image = np.ascontiguousarray(image, image.dtype.newbyteorder("="))
        labels, count = _objmeasure._label_values(image, given if has_background else 0,
                                                  has_background, eight)
    return (labels, count) if return_num else labels


def _named_list(names):
    return ", ".join(names[:-1]) + " and " + names[-1]


def checked_table_arguments(function, label_shape, intensity_image, properties, cache,
                            separator, extra_properties, supported=TABLE_PROPERTIES):
    """The properties of regionprops_table, once its other arguments are
    found to be ones that this module can take: each one of supported, and
    an intensity image, of the label image's shape, for those that read one."""
    names = _named_list(supported)
    if extra_properties is not None:
        raise NotImplementedError(f"{function}: extra_properties is not supported: measure "
                                  "the labels' pixels with skimage.measure.regionprops_table")
    if intensity_image is not None:
        shape = getattr(intensity_image, "shape", None)
        if not hasattr(intensity_image, "dtype") or shape is None:
            raise TypeError(f"{function}: intensity_image is {a_type_name(intensity_image)}: "
                            "expected None or an array of the label image's shape (properties "
                            "is the third argument, as in skimage.measure)")
        if label_shape is not None and tuple(shape[:2]) != tuple(label_shape) or len(shape) > 3:
            raise ValueError(f"{function}: intensity_image of shape {tuple(shape)} does not match "
                             f"the label image's {tuple(label_shape)} (a last axis of channels "
                             "may follow)")
    if not isinstance(separator, str):
        raise TypeError(f"{function}: separator is {a_type_name(separator)}: expected a str")
    if not isinstance(cache, (bool, np.bool_)):
        raise TypeError(f"{function}: cache is {a_type_name(cache)}: expected True or False")
    if isinstance(properties, str) or not hasattr(properties, "__iter__"):
        raise TypeError(f"{function}: properties must be a sequence of names ({names})")
    properties = tuple(properties)
    for name in properties:
        if not isinstance(name, str):
            raise TypeError(f"{function}: a property is {a_type_name(name)}: expected a "
                            f"name ({names})")
        if name not in supported:
            what = " (a property of intensity)" if "intensity" in name else ""
            raise ValueError(f"{function}: property {name!r}{what} is not measured here: only "
                             f"{names} are")
    reading = [name for name in properties if name in INTENSITY_PROPERTIES]
    if reading and intensity_image is None:
        raise AttributeError(f"{function}: property {reading[0]!r} needs an intensity image: "
                             "pass intensity_image")
    if reading and len(intensity_image.shape) != 2:
        raise ValueError(f"{function}: intensity_image of shape {tuple(intensity_image.shape)} "
                         "has channels, which the intensity properties do not take here: "
                         "measure one channel at a time")
    return properties


def separated(table, separator):
    """The table with separator between a property's name and its index."""
    if separator == "-":
        return table
    return {key.replace("-", separator): column for key, column in table.items()}


def _slices(table, separator):
    """scikit-image's slice column: for each object, the tuple of the slices
    of its rows and its columns (its bbox), in an array of objects."""
    return _objmeasure._slices(table["bbox-0"], table["bbox-1"], table["bbox-2"],
                               table["bbox-3"])


def regionprops_table(label_image, intensity_image=None, properties=("label", "bbox"), *,
                      cache=True, separator="-", extra_properties=None, threads=1,
                      include_zero=False):
    """regionprops_table(label_image, intensity_image=None, properties=("label", "bbox"), *,
    cache=True, separator="-", extra_properties=None, threads=1, include_zero=False) -> dict

    skimage.measure.regionprops_table of a 2-D integer label image, every
    label in one pass over the labels and the intensity image beside them:
    a dict of numpy arrays, one entry a label in increasing order, keys,
    dtypes and values as scikit-image gives them, in the order of
    properties: label, area, area_bbox, bbox, slice, centroid,
    centroid_local, extent, equivalent_diameter_area, moments,
    moments_central, moments_normalized, moments_hu, inertia_tensor,
    inertia_tensor_eigvals, orientation, eccentricity, axis_major_length,
    axis_minor_length, perimeter, perimeter_crofton, euler_number, and of
    intensity_image (2-D, of label_image's shape, an integer or float dtype)
    intensity_mean, intensity_min, intensity_max, centroid_weighted,
    centroid_weighted_local, moments_weighted, moments_weighted_central,
    moments_weighted_normalized, moments_weighted_hu. Integer sums are exact.
    Any other property: ValueError; an intensity property without an
    intensity image: AttributeError, as in scikit-image. separator stands
    between a name and its index. A last axis of channels in intensity_image
    is taken where no property reads it. cache changes nothing; any
    extra_properties: NotImplementedError. Label 0, the background, is left
    out unless include_zero. Negative labels: ValueError. bool and float
    label images: TypeError. threads: as for the other functions.
    """
    shape = label_image.shape[:2] if isinstance(label_image, np.ndarray) else None
    properties = checked_table_arguments("regionprops_table", shape, intensity_image, properties,
                                         cache, separator, extra_properties, EVERY_PROPERTY)
    # slice is the bbox, in Python's objects.
    measured = tuple(dict.fromkeys("bbox" if name == "slice" else name for name in properties))
    reads_intensity = any(name in INTENSITY_PROPERTIES for name in measured)
    table = _objmeasure._regionprops_table(label_image,
                                           intensity_image if reads_intensity else None,
                                           measured, threads, include_zero)
    return with_slices(table, properties, separator)


def with_slices(table, properties, separator):
    """The table of the properties asked, slice made of bbox where asked,
    with separator between a name and its index."""
    if "slice" in properties:
        slices = _slices(table, separator)
        table = {key: column for name in properties
                 for key, column in ((("slice", slices),) if name == "slice" else
                                     ((k, c) for k, c in table.items()
                                      if k == name or k.startswith(name + "-")))}
    return separated(table, separator)
