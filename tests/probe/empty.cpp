// keeps the door library non-empty while it is being written
