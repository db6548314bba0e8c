"""Series files."""


def write(manifest):
    return {}


def write_sample(directory):
    raise NotImplementedError
