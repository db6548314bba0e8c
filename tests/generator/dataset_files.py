"""Dataset files."""


def write(manifest):
    return {}
