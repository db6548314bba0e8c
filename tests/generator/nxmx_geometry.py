"""NXmx series of known geometry as a beamline writes them, under geometry/,
complete enough for DIALS (dxtbx's NXmx reader) to read: NX_class on every
group, one detector module with its offset and pixel directions, the sensor,
the source, the sample's depends_on chain. Each is cross-checked against
DIALS (the frames, the mask, and dials.export's XDS.INP) and against the
geometry worked out here.

  arm          a detector on a 20 degree two-theta arm, 120 mm from the
               crystal; 16-bit frames in the master; lengths in m and mm
  tilted       the arm and the beam tilted by 0.5 degrees; 32-bit frames
               behind a virtual dataset; um, micrometre, rad
  kappa        a kappa goniometer (omega, kappa, phi; phi scans); 16-bit
               frames behind a virtual dataset; cm, deg
  chi          omega scanning under chi and phi; the polarization as Stokes
               parameters; metres, degrees, angstrom
  decreasing   omega from 90 down by 0.25 per frame; the stored beam centre
               off the transformations by 3 pixels; nm, micron
  maskbits     a pixel mask whose values set each of bits 0-6, 8, 15, 16 and
               31 alone and a few together (8|31, 0|16, ...), three pixels a
               value, the rest unmasked; 32-bit frames in the master; mm

Frames are 487 x 407 pixels of 0.172 mm: a size in DIALS's table of
detector types, which its export needs to write the input file.

Facts:
  inpdials  FILE BITS SCAN  dials.import and dials.export read FILE; BITS of
                            its pixel type; SCAN "up", or "down" for a
                            decreasing scan (which DIALS may refuse)
  inpdialsmask FILE PIXEL VALUE  FILE's pixel_mask holds VALUE at PIXEL
                            (row by row from 0), for each of maskbits'
                            masked pixels
  and the inpmaster / inpvalue / inpnote lines of inp_files for each master."""
import os

import h5py
import numpy as np

import inp_files

FOLDER = "geometry"
WIDTH, HEIGHT = 487, 407
PIXEL_MM = 0.172
FRAMES = 3


def _group(parent, name, nx_class):
    group = parent.require_group(name)
    group.attrs["NX_class"] = np.bytes_(nx_class)
    return group


def _text(group, name, value):
    group.create_dataset(name, data=np.bytes_(value.encode()))


def _number(group, name, value, units=None, dtype="f8"):
    dataset = group.create_dataset(name, data=np.array(value, dtype=dtype))
    if units is not None:
        dataset.attrs["units"] = np.bytes_(units.encode())
    return dataset


def _transformation(group, name, kind, vector, values, units, depends_on, offset=None,
                    offset_units=None):
    dataset = group.create_dataset(name, data=np.array(values, dtype="f8"))
    dataset.attrs["transformation_type"] = np.bytes_(kind.encode())
    dataset.attrs["vector"] = np.array(vector, dtype="f8")
    dataset.attrs["units"] = np.bytes_(units.encode())
    dataset.attrs["depends_on"] = np.bytes_(depends_on.encode())
    if offset is not None:
        dataset.attrs["offset"] = np.array(offset, dtype="f8")
    if offset_units is not None:
        dataset.attrs["offset_units"] = np.bytes_(offset_units.encode())
    return dataset


def _frames(rng, dtype):
    """Counts of a weak background with a few high pixels, the all-ones
    value once per frame (overloaded)."""
    frames = rng.poisson(3.0, size=(FRAMES, HEIGHT, WIDTH)).astype(dtype)
    for k in range(FRAMES):
        frames[k, rng.integers(0, HEIGHT, 20), rng.integers(0, WIDTH, 20)] = 5000 + k
        frames[k, 7 + k, 11] = np.iinfo(dtype).max
    return frames


def _mask():
    mask = np.zeros((HEIGHT, WIDTH), dtype="u4")
    mask[:, 240:247] = 1       # a gap between two halves of the sensor
    mask[200, 100] = 2         # hot
    mask[50, 400] = 8          # noisy
    return mask


# The mask values of maskbits: single bits (0 dead, 1 hot, 2, 3, 4, 5, 6,
# 8 the user's mask, 15, 16, 31 virtual) and some together.
MASK_BITS = (0, 1, 2, 3, 4, 5, 6, 8, 15, 16, 31)
MASK_VALUES = tuple(1 << bit for bit in MASK_BITS) + (
    (1 << 8) | (1 << 31), (1 << 0) | (1 << 16), (1 << 1) | (1 << 16), (1 << 16) | (1 << 31),
    (1 << 5) | (1 << 31), 0xFFFF0000, 0xFFFFFFFF)


def _bits_mask(rng):
    """Each of MASK_VALUES on three pixels of their own, away from the
    overloaded pixels of _frames; every other pixel unmasked."""
    mask = np.zeros((HEIGHT, WIDTH), dtype="u4")
    flat = mask.reshape(-1)
    free = np.ones(flat.size, dtype=bool)
    for k in range(FRAMES):
        free[(7 + k) * WIDTH + 11] = False
    pixels = rng.choice(np.flatnonzero(free), size=3 * len(MASK_VALUES), replace=False)
    flat[pixels] = np.repeat(np.array(MASK_VALUES, dtype="u4"), 3)
    return mask


def _rotation_matrix(axis, degrees):
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    a = np.radians(degrees)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + np.sin(a) * k + (1 - np.cos(a)) * k @ k


class _Geometry:
    """What a master describes, in NXmx's frame (mm, degrees): the detector
    on its arm, the first pixel placed so that the beam meets the detector
    at `centre` (pixels), the beam tilted about x, the goniometer."""

    def __init__(self, distance=120.0, two_theta=0.0, tilt=0.0, centre=(240.3, 201.7)):
        self.distance, self.two_theta, self.tilt, self.centre = distance, two_theta, tilt, centre
        arm = _rotation_matrix([1, 0, 0], two_theta)
        self.fast = arm @ np.array([-1.0, 0, 0])
        self.slow = arm @ np.array([0, -1.0, 0])
        self.normal = np.cross(self.fast, self.slow)
        self.beam = _rotation_matrix([1, 0, 0], tilt) @ np.array([0, 0, 1.0])
        # The arm's plane point at `distance` along its normal; where the beam
        # meets it; the first pixel `centre` pixels back from there.
        hit = self.beam * distance / np.dot(self.beam, self.normal)
        self.origin = hit - PIXEL_MM * (centre[0] * self.fast + centre[1] * self.slow)
        # The module offset before the arm turns it, as the chain stores it.
        self.offset = arm.T @ self.origin - np.array([0, 0, distance])

    def foot(self):
        distance = np.dot(self.origin, self.normal)
        foot = distance * self.normal - self.origin
        return distance, np.dot(foot, self.fast) / PIXEL_MM, np.dot(foot, self.slow) / PIXEL_MM


def _write_master(manifest, name, geometry, goniometer, frames_in, dtype, units, stored_centre=None,
                  stokes=None, rng=None, mask=None):
    """goniometer: a list of (name, vector, values in degrees) from the
    sample outwards; frames_in: "master" or "vds" (one source file a
    frame); units: the
    spelling of lengths ("m", "mm", "um", ...), of angles and of the
    wavelength, with factors from mm and degrees."""
    relative = f"{FOLDER}/{name}_master.h5"
    path = manifest.path(relative)
    folder = os.path.dirname(path)
    frames = _frames(rng, dtype)
    length, per_mm = units["length"]
    angle, per_degree = units["angle"]
    with h5py.File(path, "w") as f:
        entry = _group(f, "entry", "NXentry")
        _text(entry, "definition", "NXmx")
        _text(entry, "start_time", "2026-11-02T10:00:00Z")
        data = _group(entry, "data", "NXdata")
        if frames_in == "master":
            data.create_dataset("data", data=frames, chunks=(1, HEIGHT, WIDTH), compression="gzip")
        elif frames_in == "vds":
            layout = h5py.VirtualLayout(shape=frames.shape, dtype=dtype)
            for k in range(FRAMES):
                source_name = f"{name}_{k + 1:06d}.h5"
                with h5py.File(os.path.join(folder, source_name), "w") as source:
                    source.create_dataset("data", data=frames[k:k + 1], compression="gzip")
                layout[k:k + 1] = h5py.VirtualSource(source_name, "data", shape=(1, HEIGHT, WIDTH))
            data.create_virtual_dataset("data", layout)

        source = _group(entry, "source", "NXsource")
        _text(source, "name", "Test Storage Ring")
        _text(source, "type", "Synchrotron X-ray Source")
        instrument = _group(entry, "instrument", "NXinstrument")
        _text(instrument, "name", "test beamline")
        beam = _group(instrument, "beam", "NXbeam")
        wavelength, per_angstrom = units["wavelength"]
        _number(beam, "incident_wavelength", 0.9763 * per_angstrom, wavelength)
        if stokes is not None:
            _number(beam, "incident_polarisation_stokes", stokes)
        if geometry.tilt:
            _text(beam, "depends_on", "/entry/instrument/beam/transformations/tilt")
            t = _group(beam, "transformations", "NXtransformations")
            _transformation(t, "tilt", "rotation", [1, 0, 0], [geometry.tilt * per_degree], angle, ".")

        detector = _group(instrument, "detector", "NXdetector")
        _text(detector, "description", "Simulated photon-counting array")
        _text(detector, "sensor_material", "Si")
        _number(detector, "sensor_thickness", 0.45 * per_mm, length)
        _number(detector, "saturation_value", 40000 if dtype == "u2" else 1000000, dtype="i4")
        _number(detector, "x_pixel_size", PIXEL_MM * per_mm, length)
        _number(detector, "y_pixel_size", PIXEL_MM * per_mm, length)
        centre = stored_centre or geometry.centre
        _number(detector, "beam_center_x", centre[0], "pixel")
        _number(detector, "beam_center_y", centre[1], "pixels")
        _number(detector, "distance", geometry.distance * per_mm, length)
        _number(detector, "count_time", 0.1, "s")
        _number(detector, "frame_time", 0.1, "s")
        detector.create_dataset("pixel_mask", data=_mask() if mask is None else mask,
                                compression="gzip")
        _text(detector, "depends_on", "/entry/instrument/detector/transformations/det_z")
        t = _group(detector, "transformations", "NXtransformations")
        _transformation(t, "det_z", "translation", [0, 0, 1], [geometry.distance * per_mm], length,
                        "two_theta")
        _transformation(t, "two_theta", "rotation", [1, 0, 0], [geometry.two_theta * per_degree],
                        angle, ".")
        module = _group(detector, "module", "NXdetector_module")
        module.create_dataset("data_origin", data=np.array([0, 0], dtype="i4"))
        module.create_dataset("data_size", data=np.array([HEIGHT, WIDTH], dtype="i4"))
        module.create_dataset("data_stride", data=np.array([1, 1], dtype="i4"))
        offset = geometry.offset * per_mm
        _transformation(module, "module_offset", "translation", offset / np.linalg.norm(offset),
                        [np.linalg.norm(offset)], length,
                        "/entry/instrument/detector/transformations/det_z")
        _transformation(module, "fast_pixel_direction", "translation", [-1, 0, 0],
                        [PIXEL_MM * per_mm], length, "/entry/instrument/detector/module/module_offset",
                        offset=[0, 0, 0])
        _transformation(module, "slow_pixel_direction", "translation", [0, -1, 0],
                        [PIXEL_MM * per_mm], length, "/entry/instrument/detector/module/module_offset",
                        offset=[0, 0, 0])

        sample = _group(entry, "sample", "NXsample")
        _text(sample, "name", "lysozyme")
        t = _group(sample, "transformations", "NXtransformations")
        _text(sample, "depends_on", f"/entry/sample/transformations/{goniometer[0][0]}")
        for k, (axis, vector, values) in enumerate(goniometer):
            outer = goniometer[k + 1][0] if k + 1 < len(goniometer) else "."
            _transformation(t, axis, "rotation", vector, np.asarray(values) * per_degree, angle, outer)
    return relative, frames


def _scan(start, step):
    return start + step * np.arange(FRAMES)


def _facts(manifest, relative, geometry, goniometer, bits, status=0):
    facts = inp_files._Facts(manifest, relative)
    scan = next(values[1] - values[0] for _, _, values in goniometer if values[1] != values[0])
    manifest.add("inpdials", relative, bits, "down" if scan < 0 else "up")
    facts.status(status)
    distance, orgx, orgy = geometry.foot()
    facts.value("DETECTOR_DISTANCE=", distance)
    facts.value("ORGX=", orgx)
    facts.value("ORGY=", orgy)
    facts.value("NX=", WIDTH)
    facts.value("NY=", HEIGHT)
    facts.value("QX=", PIXEL_MM)
    facts.value("X-RAY_WAVELENGTH=", 0.9763)
    facts.value("INCIDENT_BEAM_DIRECTION=", *geometry.beam)
    facts.value("DIRECTION_OF_DETECTOR_X-AXIS=", *geometry.fast)
    facts.value("DIRECTION_OF_DETECTOR_Y-AXIS=", *geometry.slow)
    # The scan axis: the first rotation whose values change, turned by the
    # rotations outside it at their values; a decreasing one reversed.
    for k, (_, vector, values) in enumerate(goniometer):
        if values[1] == values[0]:
            continue
        axis = np.asarray(vector, float) / np.linalg.norm(vector)
        for _, outer, outer_values in goniometer[k + 1:]:
            axis = _rotation_matrix(outer, outer_values[0]) @ axis
        step, start = values[1] - values[0], values[0]
        if step < 0:
            step, start, axis = -step, -start, -axis
        facts.value("OSCILLATION_RANGE=", step)
        facts.value("STARTING_ANGLE=", start)
        facts.value("ROTATION_AXIS=", *axis)
        break
    return facts


LENGTHS = {"m": 1e-3, "mm": 1.0, "cm": 0.1, "um": 1e3, "micrometre": 1e3, "\u00b5m": 1e3,
           "micron": 1e3, "nm": 1e6, "metres": 1e-3}


def write(manifest):
    os.makedirs(manifest.path(FOLDER))
    rng = np.random.default_rng(28)
    deg = ("deg", 1.0)
    angstrom = ("angstrom", 1.0)

    def units(length, angle=deg, wavelength=angstrom):
        return {"length": (length, LENGTHS[length]), "angle": angle, "wavelength": wavelength}

    masters = []

    arm = _Geometry(two_theta=20.0)
    omega = [("omega", [-1, 0, 0], _scan(10.0, 0.1))]
    relative, _ = _write_master(manifest, "arm", arm, omega, "master", "u2", units("m"), rng=rng)
    facts = _facts(manifest, relative, arm, omega, 16)
    facts.note("FRACTION_OF_POLARIZATION=", "a synchrotron source")
    facts.line("!POLARIZATION_PLANE_NORMAL=0 1 0   ! the vertical, when y is up")
    masters.append(relative)

    tilted = _Geometry(two_theta=20.0, tilt=0.5, distance=150.0)
    relative, _ = _write_master(manifest, "tilted", tilted, omega, "vds", "u4",
                                units("um", ("rad", np.radians(1.0)), ("nm", 0.1)), rng=rng)
    _facts(manifest, relative, tilted, omega, 32)
    masters.append(relative)

    straight = _Geometry(distance=200.0, centre=(243.5, 203.5))
    kappa = [("phi", [-1, 0, 0], _scan(30.0, 0.2)),
             ("kappa", [-0.642788, -0.766044, 0], [40.0] * FRAMES),
             ("omega", [-1, 0, 0], [15.0] * FRAMES)]
    relative, _ = _write_master(manifest, "kappa", straight, kappa, "vds", "u2", units("cm"),
                                rng=rng)
    _facts(manifest, relative, straight, kappa, 16)
    masters.append(relative)

    chi = [("phi", [-1, 0, 0], [5.0] * FRAMES),
           ("chi", [0, 0, 1], [30.0] * FRAMES),
           ("omega", [-1, 0, 0], _scan(-20.0, 0.5))]
    leaning = _Geometry(distance=250.0, two_theta=-10.0, centre=(100.25, 350.75))
    # Fully horizontal linear polarization at 98 %: S1 = 0.98 S0.
    relative, _ = _write_master(manifest, "chi", leaning, chi, "master", "u4",
                                units("metres", ("degrees", 1.0), ("\u00c5", 1.0)),
                                stokes=[1.0, 0.98, 0.0, 0.0], rng=rng)
    facts = _facts(manifest, relative, leaning, chi, 32)
    facts.value("FRACTION_OF_POLARIZATION=", 0.99)
    facts.value("POLARIZATION_PLANE_NORMAL=", 0, 1, 0)
    masters.append(relative)

    backwards = [("omega", [-1, 0, 0], _scan(90.0, -0.25))]
    relative, _ = _write_master(manifest, "decreasing", straight, backwards, "master", "u2",
                                units("micron", ("degree", 1.0), ("nm", 0.1)),
                                stored_centre=(straight.centre[0] + 3, straight.centre[1]), rng=rng)
    facts = _facts(manifest, relative, straight, backwards, 16)
    facts.note("OSCILLATION_RANGE=", "the scan decreases")
    manifest.add("inpwarning", relative, "disagree by more than a pixel")
    facts.line("! WARNING: the stored beam centre (beam_center_x 246.50, beam_center_y 203.50 "
               "pixels) and the detector's transformations (the beam meets the detector at "
               "243.50, 203.50) disagree by more than a pixel; ORGX/ORGY and DETECTOR_DISTANCE "
               "are taken from the transformations")
    masters.append(relative)

    plain = _Geometry(distance=180.0, centre=(250.5, 190.25))
    mask = _bits_mask(rng)
    relative, _ = _write_master(manifest, "maskbits", plain, omega, "master", "u4", units("mm"),
                                rng=rng, mask=mask)
    _facts(manifest, relative, plain, omega, 32)
    for pixel in np.flatnonzero(mask):
        manifest.add("inpdialsmask", relative, pixel, mask.reshape(-1)[pixel])
    masters.append(relative)
    return {"geometry masters": len(masters)}
