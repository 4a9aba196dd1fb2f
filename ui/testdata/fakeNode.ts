// The tree part of a DOM element, for tests of modules that build elements without a browser.
export class FakeNode {
  children: this[] = [];
  parent: this | null = null;
  append(...nodes: this[]): void {
    for (const n of nodes) {
      n.remove();
      n.parent = this;
      this.children.push(n);
    }
  }
  remove(): void {
    if (this.parent) this.parent.children = this.parent.children.filter((c) => c !== this);
    this.parent = null;
  }
}
