// Keeps the hook archive non-empty while no default hook exists.
