/* Passes on the result of outside(), which another object must supply. */
int outside(void);
int bundle(void) { return outside(); }
