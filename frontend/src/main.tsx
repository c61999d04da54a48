import '../styles/index.css';
import { render } from 'preact';
import { App } from './ui/App';

const root = document.getElementById('root');
if (root) render(<App />, root);
