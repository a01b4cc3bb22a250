import "./App.css";

function App() {
  return (
    <div className="app">
      <h1>Studvane</h1>
    </div>
  );
}

export default App;
