"""A sample series that looks like a real one: frames of a simulated rotation
series of a protein crystal, stored as a detector's file writer stores them.

The master file holds the header values (beam centre, distance, wavelength,
exposure, the rotation of each frame, the saturation value) and the pixel mask;
the data files hold bitshuffle-LZ4 compressed 32-bit frames, one frame per
chunk, reached through external links /entry/data/data_000001, ...

Each frame is a Poisson draw of its expected counts:
- a background of air and solvent scatter that falls off from the beam centre,
  with a broad solvent ring;
- a few sharp powder rings of ice;
- Bragg spots of a crystal lattice rotated about the horizontal axis: a
  reflection is recorded in the frames whose rotation range covers the moment
  it crosses the Ewald sphere, so spots come and go from frame to frame;
- the shadow of a beam stop (a disc on the beam centre and its arm);
and then:
- pixels above the saturation value hold the 32-bit all-ones value, as a
  detector stores an overloaded pixel;
- the mask marks module gaps (bit 0), a few dead pixels (bit 1) and hot and
  noisy pixels (bits 3 and 4), which carry nonsense counts in the frames."""
import os

import h5py
import hdf5plugin
import numpy as np

import series_files

WIDTH, HEIGHT = 512, 512
FRAMES, PER_FILE = 20, 8
PIXEL_SIZE = 75e-6  # m
DISTANCE = 0.040  # m
WAVELENGTH = 1.0  # Angstrom
BEAM_X, BEAM_Y = 268.4, 291.7  # pixels, the direct beam's position on the detector
START, STEP = 0.0, 0.25  # degrees of rotation: frame n covers START + (n - 1) STEP + [0, STEP]
EXPOSURE = 0.1  # s
SATURATION = 60000  # counts a pixel holds before it is stored as overloaded
CELL = (42.0, 58.0, 67.0)  # Angstrom, orthorhombic
MOSAICITY = 0.12  # degrees, width (sigma) of a reflection's rocking curve
SPOT_SIGMA = 0.9  # pixels
ICE_RINGS = (3.90, 3.67, 3.44, 2.67, 2.25, 1.92)  # Angstrom

GAP, DEAD, HOT, NOISY = 1, 2, 8, 16


def _radius_of(d_spacing):
    """The radius on the detector, in pixels, of a ring of spacing d."""
    two_theta = 2 * np.arcsin(WAVELENGTH / (2 * d_spacing))
    return DISTANCE * np.tan(two_theta) / PIXEL_SIZE


def _mask(rng):
    mask = np.zeros((HEIGHT, WIDTH), dtype=np.uint32)
    mask[:, 252:260] = GAP  # between the two module columns
    for row in (165, 340):  # between the three module rows
        mask[row:row + 10, :] = GAP
    flat = mask.reshape(-1)
    good = np.flatnonzero(flat == 0)
    picked = rng.choice(good, size=40, replace=False)
    flat[picked[:24]] = DEAD
    flat[picked[24:34]] = HOT
    flat[picked[34:]] = NOISY
    return mask


def _smooth_part(radius, y, x):
    """Expected counts of background and rings, before the beam stop."""
    background = 1.5 + 30.0 * np.exp(-radius / 70.0) + 6.0 * np.exp(-radius / 400.0)
    solvent = 7.0 * np.exp(-0.5 * ((radius - _radius_of(3.2)) / 28.0) ** 2)
    rings = np.zeros_like(radius)
    for i, d in enumerate(ICE_RINGS):
        rings += (14.0 / (1 + i)) * np.exp(-0.5 * ((radius - _radius_of(d)) / 1.3) ** 2)
    # Stronger towards the side the polarisation favours.
    polarisation = 1.0 - 0.15 * ((x - BEAM_X) / np.maximum(radius, 1.0)) ** 2 * (radius / 400.0)
    return (background + solvent + rings) * polarisation


def _beam_stop(radius, y, x):
    """Transmission: 0.02 in the shadow of the stop and its arm, 1 elsewhere."""
    shadow = radius < 14.0
    # The arm reaches from the stop to the lower left corner, a little tilted.
    along = (x - BEAM_X) * -0.8 + (y - BEAM_Y) * 0.6
    across = (x - BEAM_X) * 0.6 + (y - BEAM_Y) * 0.8
    shadow |= (along > 0) & (np.abs(across) < 4.5)
    return np.where(shadow, 0.02, 1.0)


def _reflections(rng):
    """Reciprocal lattice points within the detector's reach: the vectors (1/A) and intensities."""
    a, b, c = CELL
    d_min = 1.5
    limits = [int(np.ceil(axis / d_min)) for axis in CELL]
    h, k, l = np.meshgrid(*[np.arange(-n, n + 1) for n in limits], indexing="ij")
    vectors = np.stack([h.ravel() / a, k.ravel() / b, l.ravel() / c], axis=1)
    # Systematic absences of a screw axis along each cell axis.
    hkl = np.stack([h.ravel(), k.ravel(), l.ravel()], axis=1)
    absent = np.zeros(len(hkl), dtype=bool)
    for axis in range(3):
        others = [i for i in range(3) if i != axis]
        absent |= (hkl[:, others[0]] == 0) & (hkl[:, others[1]] == 0) & (hkl[:, axis] % 2 == 1)
    s = np.linalg.norm(vectors, axis=1)
    keep = (s > 0) & (s < 1 / d_min) & ~absent
    vectors, s = vectors[keep], s[keep]
    # A crystal orientation of no symmetry.
    q, _ = np.linalg.qr(rng.normal(size=(3, 3)))
    vectors = vectors @ q.T
    # Wilson statistics: exponentially distributed, falling off with resolution.
    mean = 150000.0 * np.exp(-24.0 * s ** 2 / 2) * (1 + 3 * np.exp(-((s * 12.0) ** 2)))
    return vectors, s, rng.exponential(mean)


def _crossings(vectors):
    """The rotation angles (degrees) at which each vector crosses the Ewald sphere,
    rotating about the x axis with the beam along +z, and the spot's position then."""
    hx, hy, hz = vectors.T
    rho = np.hypot(hy, hz)
    alpha = np.arctan2(hy, hz)
    need = -WAVELENGTH * (vectors ** 2).sum(axis=1) / 2  # the rotated z component on the sphere
    ratio = np.divide(need, rho, out=np.full_like(rho, 2.0), where=rho > 0)
    results = []
    for sign in (1.0, -1.0):
        ok = np.abs(ratio) < 1
        phi = alpha + sign * np.arccos(np.clip(ratio, -1, 1))
        # R(phi) h, R rotating (y, z) by phi: z' = hy sin + hz cos, y' = hy cos - hz sin
        y_rot = hy * np.cos(phi) - hz * np.sin(phi)
        z_rot = hy * np.sin(phi) + hz * np.cos(phi)
        s1 = np.stack([hx, y_rot, z_rot + 1 / WAVELENGTH], axis=1)
        forward = s1[:, 2] > 0
        scale = DISTANCE / PIXEL_SIZE / np.where(forward, s1[:, 2], 1)
        px = BEAM_X + s1[:, 0] * scale
        py = BEAM_Y + s1[:, 1] * scale
        degrees = np.degrees(phi) % 360.0
        results.append((ok & forward, degrees, px, py))
    return results


def _rocking_fraction(phi, low, high):
    """The part of a Gaussian rocking curve centred on phi inside [low, high]."""
    from math import erf, sqrt

    width = MOSAICITY * sqrt(2)
    erf_v = np.vectorize(erf)
    return 0.5 * (erf_v((high - phi) / width) - erf_v((low - phi) / width))


def _add_spots(expected, px, py, totals):
    """Adds each spot as a small Gaussian of the given total counts."""
    half = 4
    offsets = np.arange(-half, half + 1)
    for x, y, total in zip(px, py, totals):
        cx, cy = int(round(x)), int(round(y))
        if cx < half or cy < half or cx >= WIDTH - half or cy >= HEIGHT - half:
            continue
        gx = np.exp(-0.5 * ((cx + offsets - x) / SPOT_SIGMA) ** 2)
        gy = np.exp(-0.5 * ((cy + offsets - y) / SPOT_SIGMA) ** 2)
        stamp = np.outer(gy, gx)
        expected[cy - half:cy + half + 1, cx - half:cx + half + 1] += total * stamp / stamp.sum()


def frames_and_mask(seed=20240611):
    """The expected-count model drawn into FRAMES frames: (uint32 frames, uint32 mask)."""
    rng = np.random.default_rng(seed)
    mask = _mask(rng)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)
    radius = np.hypot(x - BEAM_X, y - BEAM_Y)
    smooth = _smooth_part(radius, y, x)
    transmission = _beam_stop(radius, y, x)
    vectors, _, intensities = _reflections(rng)
    crossings = _crossings(vectors)
    hot = mask == HOT
    noisy = mask == NOISY
    frames = np.empty((FRAMES, HEIGHT, WIDTH), dtype=np.uint32)
    for n in range(FRAMES):
        low, high = START + n * STEP, START + (n + 1) * STEP
        expected = smooth.copy()
        for ok, phi, px, py in crossings:
            near = ok & (phi > low - 5 * MOSAICITY) & (phi < high + 5 * MOSAICITY)
            fraction = _rocking_fraction(phi[near], low, high)
            _add_spots(expected, px[near], py[near], intensities[near] * fraction)
        counts = rng.poisson(expected * transmission).astype(np.uint64)
        counts[hot] = rng.integers(200000, 2000000, int(hot.sum()))
        counts[noisy] = rng.integers(0, 5000, int(noisy.sum()))
        counts[counts > SATURATION] = 0xFFFFFFFF
        frames[n] = counts.astype(np.uint32)
    return frames, mask


def _value(group, name, value, dtype, units=None):
    dataset = group.create_dataset(name, data=np.array(value, dtype=dtype))
    if units:
        dataset.attrs["units"] = np.bytes_(units)


def write(directory, name="sample"):
    """Writes the series into `directory`; returns the master file's path."""
    frames, mask = frames_and_mask()
    master = os.path.join(directory, f"{name}_master.h5")
    compression = dict(hdf5plugin.Bitshuffle(cname="lz4"))
    with h5py.File(master, "w", libver="latest") as f:
        entry = f.create_group("entry")
        entry.attrs["NX_class"] = np.bytes_("NXentry")
        detector = entry.create_group("instrument/detector")
        _value(detector, "beam_center_x", BEAM_X, "f4", "pixel")
        _value(detector, "beam_center_y", BEAM_Y, "f4", "pixel")
        _value(detector, "detector_distance", DISTANCE, "f4", "m")
        _value(detector, "x_pixel_size", PIXEL_SIZE, "f4", "m")
        _value(detector, "y_pixel_size", PIXEL_SIZE, "f4", "m")
        _value(detector, "count_time", EXPOSURE, "f8", "s")
        _value(detector, "frame_time", EXPOSURE, "f8", "s")
        _value(detector, "sensor_thickness", 450e-6, "f4", "m")
        detector.create_dataset("sensor_material", data=np.bytes_(b"Si"))
        detector.create_dataset("description", data=np.bytes_(b"simulated pixel array, 6 modules"))
        _value(detector, "saturation_value", SATURATION, "u4")
        _value(detector, "bit_depth_readout", 32, "u4")
        specific = detector.create_group("detectorSpecific")
        _value(specific, "x_pixels_in_detector", WIDTH, "u4")
        _value(specific, "y_pixels_in_detector", HEIGHT, "u4")
        _value(specific, "countrate_correction_count_cutoff", SATURATION, "u4")
        _value(specific, "photon_energy", 12398.4 / WAVELENGTH, "f4", "eV")
        specific.create_dataset("pixel_mask", data=mask)
        _value(specific, "nimages", FRAMES, "u8")
        _value(specific, "ntrigger", 1, "u8")
        beam = entry.create_group("instrument/beam")
        _value(beam, "incident_wavelength", WAVELENGTH, "f4", "angstrom")
        goniometer = entry.create_group("sample/goniometer")
        _value(goniometer, "omega", START + STEP * np.arange(FRAMES), "f4", "degree")
        _value(goniometer, "omega_range_average", STEP, "f4", "degree")
        # The data group last, as the file writer does.
        data = entry.create_group("data")
        for number, first in enumerate(range(0, FRAMES, PER_FILE), start=1):
            file_name = f"{name}_data_{number:06d}.h5"
            series_files._write_data_file(os.path.join(directory, file_name), "latest",
                                          frames[first:first + PER_FILE], compression, 1,
                                          first=first + 1)
            data[f"data_{number:06d}"] = h5py.ExternalLink(file_name, "/entry/data/data")
    return master
