# What the seed makers share: the corpus folders they fill, each seed stored under the SHA-1 of its bytes
# (so a seed made twice is stored once).
import hashlib, os


class Corpora:
    def __init__(self, out, *names):
        """The folders of the named corpora under out, made when missing."""
        self.dirs = {name: os.path.join(out, name) for name in names}
        for d in self.dirs.values():
            os.makedirs(d, exist_ok=True)

    def save(self, data, *names):
        """Stores one seed in each of the named corpora."""
        for name in names:
            with open(os.path.join(self.dirs[name], hashlib.sha1(data).hexdigest()), 'wb') as f:
                f.write(data)
