export function App() { return <div class="merl-app">hi</div>; }
